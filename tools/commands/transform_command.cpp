#include "commands/transform_command.h"

#include "commands/command_summary.h"
#include "commands/interruptions.h"
#include "judgement/excluded_entries.h"
#include "keys/key_file_safety.h"
#include "output/output_directory.h"
#include "output/output_tree.h"
#include "output/package_swap.h"
#include "text/package_reports.h"

#include "hazards/kernel_signal_mask.h"
#include "package/handled_files.h"
#include "package/member_files.h"
#include "package/printed_name.h"
#include "package/reporting.h"
#include "package/tree_walk.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// Where the new package is built and how it is put in place: published into --output DIR, or
// swapped in over SETUP_DIR and FLASH_IMAGE (--in-place). One of the two is set.
struct package_destination {
    output_target *output = nullptr;
    package_swap *swap = nullptr;
};

// Interruptions looked for between the entries and chunks of what is copied as it is.
bool stop_pending(void *context)
{
    return interruption_pending(*static_cast<command_run *>(context));
}

// --exclude in the walk that writes: what a pattern matches is left out of the copy, and counted.
bool left_out_of_copy(void *context, const char *path_below_root)
{
    command_run &command = *static_cast<command_run *>(context);
    if (!is_excluded(command.options.excludes, path_below_root))
        return false;
    ++command.entries_excluded;
    return true;
}

// encrypt without --exclude: a line for each entry that looks like no firmware (what is inside
// a directory named once is not named again). Everything is encrypted all the same.
void warn_of_no_firmware(const command_run &command, const package_overview &overview)
{
    if (command.options.quiet || !command.options.excludes.empty())
        return;
    const std::string root = without_trailing_slashes(command.options.setup_dir);
    const std::size_t below = root == "/" ? 1 : root.size() + 1;
    std::string named;
    for (const overview_entry &entry : overview.entries) {
        if (entry.kind == entry_kind::flash_image || entry.path.size() <= below ||
            (!named.empty() && entry.path.rfind(named + "/", 0) == 0))
            continue;
        const std::string_view relative = std::string_view(entry.path).substr(below);
        const char *const looks = looks_like_no_firmware(relative, entry.kind == entry_kind::directory);
        if (*looks == '\0')
            continue;
        if (entry.kind == entry_kind::directory)
            named = entry.path;
        print_line(
            stderr,
            "package_tool: warning: %s: %s, encrypted into the package (--exclude PATTERN leaves it out)\n",
            entry.path.c_str(), looks);
    }
}

// The walk's entry_met hook: what is no member is copied as it is.
void copy_entry_met(void *context, const met_entry &entry)
{
    command_run &command = *static_cast<command_run *>(context);
    if (!interruption_pending(command))
        copy_met_entry(command.run, *command.copy, entry);
}

// The handler of every file: streamed into a new file of the copy. decrypt --keep-going leaves
// out of --output what does not decrypt, and names it; in place it keeps it as it was.
int stream_into_copy(command_run &command, owned_descriptor fd, const char *path, bool flash_image)
{
    output_copy &copy = *command.copy;
    if (command.run.stopped)
        return -1;
    struct stat st {
    };
    if (fstat(fd.get(), &st) != 0) {
        report(command.run, report_code::stat_failure, path);
        copy.incomplete = true;
        return -1;
    }
    const std::string target = flash_image ? command.flash_target : target_of(copy, path);
    const owned_descriptor output = create_copy_of(target);
    if (!output.valid()) {
        report(command.run, report_code::copy_failure, path, errno);
        copy.incomplete = true;
        return -1;
    }
    const int cipher_failures = reported(command.run, outcome::cipher_failure);
    const int streamed = command.streamer(command, fd.get(), output.get(), path, flash_image);
    // Read whole, but changed meanwhile: its copy would be neither the old file nor the new one.
    const bool changed = streamed == 0 && changed_since(fd.get(), st);
    if (streamed == 0 && !changed) {
        keep_copy(copy, target, st);
        return 0;
    }
    drop_copy(target);
    if (changed && command.options.keep_going && !command.options.in_place) {
        // --keep-going leaves it out and lists it; the status says it did not come out. In place
        // that would drop it from the package: the run stops short instead.
        leave_out(copy, path, st, "it changed while being read");
        command.left_out_changed = true;
    } else if (changed) {
        report(command.run, report_code::changed_while_read, path);
        copy.incomplete = true;
    } else if (!command.options.keep_going || reported(command.run, outcome::cipher_failure) == cipher_failures) {
        copy.incomplete = true;
    } else if (!command.options.in_place) {
        leave_out(copy, path, st, "it does not decrypt");
    } else if (lseek(fd.get(), 0, SEEK_SET) != 0 || copy_as_it_is(copy, fd, st, target) != 0) {
        copy.incomplete = true; // in place, what does not decrypt stays as it was (its line says so)
    }
    return -1;
}

// The flash image into the copy, read through a link at its name: streamed when it is a file
// of its own, else another name of the member's (or plain member's) copy, as it is in the input.
void copy_flash_image(command_run &command, const char *flash, const std::string &target)
{
    package_run &run = command.run;
    output_copy &copy = *command.copy;
    struct stat st {
    };
    owned_descriptor input = open_regular_file(run, flash, O_RDONLY, &st, link_at_name::followed);
    const identity_record claimed = input.valid() ? claim_file(run, st) : identity_record::out_of_memory;
    if (!input.valid() || claimed == identity_record::out_of_memory) {
        if (input.valid())
            report(run, report_code::file_out_of_memory, flash);
        command.flash_image_whole = false;
        copy.incomplete = true;
        return;
    }
    if (claimed == identity_record::present) {
        const auto left_out = copy.left_out_files.find(identity_of(st));
        if (left_out != copy.left_out_files.end()) {
            copy.left_out.emplace_back(flash, left_out->second);
            command.flash_image_whole = false;
        } else if (link_to_copy(copy, st, target) != 0) {
            report(run, report_code::copy_failure, flash, errno);
            command.flash_image_whole = false;
            copy.incomplete = true;
        }
        return;
    }
    record_met_file(run, st, flash);
    command.flash_target = target;
    (void)handle_file(command, std::move(input), flash, true);
}

// A signal during the removal of the old copies lets it finish: the first is taken from the
// pending ones (and raised again afterwards), so that a second one stops the removal.
bool second_signal(void *context)
{
    command_run &command = *static_cast<command_run *>(context);
    if (command.interrupted_by != 0)
        return pending_interruption() != 0;
    command.interrupted_by = take_pending_interruption();
    if (command.interrupted_by != 0)
        print_line(stderr,
                   "package_tool: %s: %s: the new package is in place; removing the old copy, a second "
                   "signal stops that\n",
                   command_name(command.options.command), signal_text(command.interrupted_by).c_str());
    return false;
}

// The new copies written out to disk and swapped in, the tree then the image, every interrupting
// signal held (they are, from the judging's end, and not looked at until the swap is over); then
// the old copies removed.
swap_outcome swap_package_in(command_run &command, const output_copy &copy, package_swap &swap,
                             std::string &why)
{
    restore_root_metadata(copy, swap.setup_parent.get(), swap.new_tree.c_str());
    if (sync_new_copies(copy, swap) != 0) {
        why = "cannot write the new copies out: " + std::string(std::strerror(errno));
        return swap_outcome::untouched;
    }
    // The last moment at which an interruption leaves the package as it was.
    if (interruption_pending(command))
        return swap_outcome::untouched;
    const swap_outcome outcome = swap_in(swap, why);
    if (outcome != swap_outcome::swapped)
        return outcome;
    std::string left;
    removal_stop stop;
    stop.asked = second_signal;
    stop.context = &command;
    if (!second_signal(&command) && !remove_old_copies(swap, stop, left))
        print_line(stderr,
                   "package_tool: %s: a second signal stopped the removal of the old copy: it stays as %s\n",
                   command_name(command.options.command), left.c_str());
    if (command.interrupted_by != 0)
        raise_signal(command.interrupted_by); // held: it takes effect when the command ends
    return outcome;
}

// The new package built (into --output DIR's hidden directory, or beside the old one), the
// tree walked once with every file streamed into its copy, then put in place whole or
// discarded. Returns whether it was put in place; where says so for the summary.
bool write_output(command_run &command, const package_destination &destination, std::string &where)
{
    const command_options &options = command.options;
    package_run &run = command.run;
    const char *const flash = flash_or_null(options);
    std::string why;
    output_target *const output = destination.output;
    package_swap *const swap = destination.swap;
    if (output != nullptr && make_output(*output, why) != 0) {
        report_refusal(why);
        command.output_not_made = true;
        return false;
    }
    if (swap != nullptr)
        name_new_copies(*swap);
    const std::string flash_name = flash != nullptr ? base_name(options.flash_image) : "";
    const std::string setup_target = output != nullptr ? output->build_path + "/setup" : new_tree_path(*swap);
    const std::string flash_target = flash == nullptr    ? std::string()
                                     : output != nullptr ? output->build_path + "/" + flash_name
                                                         : new_image_path(*swap);
    output_copy copy;
    copy.should_stop = stop_pending;
    copy.stop_context = &command;
    command.copy = &copy;
    command.handler = stream_into_copy;
    run.hooks.entry_met = copy_entry_met;
    if (!options.excludes.empty())
        run.hooks.left_out = left_out_of_copy;
    // Lines name the input: the copy is built out of sight.
    const std::string shown_setup = without_trailing_slashes(options.setup_dir);
    const bool started = start_copy(run, copy, options.setup_dir.c_str(), shown_setup, setup_target) == 0;
    if (started)
        (void)walk_package_tree(run, options.setup_dir.c_str(), package_view::workstation, O_RDONLY,
                                handle_member, &command, shown_setup.c_str());
    if (started && flash != nullptr && !run.stopped)
        copy_flash_image(command, flash, flash_target);
    (void)interruption_pending(command);
    // Whole: everything the input holds is in the copy, but, with --keep-going, what did not
    // decrypt (named below).
    const bool whole = started && !copy.incomplete && command.interrupted_by == 0 &&
                       reported(run, outcome::file_failure) == 0 && run.unlisted_directories.empty() &&
                       !run.names_lost && run.plain_record_whole;

    // The device's rule on what was made: the input's files, each as its copy came out.
    package_location made;
    made.setup_dir = options.setup_dir.c_str();
    made.setup_dir_may_be_link = true;
    made.flash_image = flash;
    made.flash_image_may_be_link = true;
    made.shown_setup = shown_setup;
    made.shown_flash = options.flash_image;
    command.hands_over = command.interrupted_by == 0 && hands_over_after(command, made);
    // encrypt writes no package that would not hand over, unless asked.
    const bool wanted =
        options.command != tool_command::encrypt || command.hands_over || options.allow_failing;

    bool published = false;
    swap_outcome swapped = swap_outcome::untouched;
    if (whole && wanted) {
        restore_metadata(copy);
        if (swap != nullptr) {
            swapped = swap_package_in(command, copy, *swap, why);
            published = swapped == swap_outcome::swapped;
            where = " in place";
        } else if (publish_output(*output, flash_name) == 0) {
            restore_root_metadata(copy, output->directory.get(), "setup");
            published = true;
            where = " into " + options.output;
        } else {
            why = std::strerror(errno);
        }
    } else {
        why = "not everything came out whole (see above)";
    }
    const std::string nothing_written = output != nullptr ? "nothing written to " + options.output
                                                          : "nothing written, the package is as it was";
    if (swapped == swap_outcome::both_kept) {
        print_line(stderr, "package_tool: %s: %s\n", command_name(options.command), why.c_str());
    } else if (!published) {
        if (output != nullptr)
            discard_output(*output);
        else
            discard_new_copies(*swap);
        if (command.interrupted_by == 0)
            print_line(stderr, "package_tool: %s: %s: %s\n", command_name(options.command),
                       nothing_written.c_str(), why.c_str());
    }
    if (published)
        say_left_out(copy, options.output);
    if (command.interrupted_by != 0)
        say_interrupted(command, published ? "the new package is in place" : nothing_written);
    command.copy = nullptr;
    return published;
}

} // namespace

int run_transform(const command_options &options, const transform_verb &verb)
{
    const char *const flash = flash_or_null(options);
    const bool to_output = !options.output.empty();
    std::string why;
    if (check_key_file_apart(options.key_path.c_str(), options.setup_dir.c_str(), flash, why) != 0)
        return report_refusal(why + "; it would be overwritten, nothing done");
    if (check_operands(options) != 0)
        return exit_usage;
    output_target target;
    if (to_output && flash != nullptr && base_name(options.flash_image) == "setup")
        return report_refusal("FLASH_IMAGE cannot be called setup in --output");
    if (to_output && check_output(options.output, options.setup_dir, target, why) != 0)
        return report_refusal(why);
    // In place: what can be swapped, locked from before the judging to the end; what a run cut
    // there before left behind is named, never used.
    package_swap swap;
    if (options.in_place) {
        if (check_swappable(options.setup_dir, options.flash_image, swap, why) != 0 ||
            lock_swap(swap, why) != 0)
            return report_refusal(why);
        name_leftovers(swap);
    }
    command_run command(options);
    if (load_key_and_trailer(command, true) != 0)
        return exit_usage;
    const cipher_key key = command.cipher();
    const bool encrypting = options.command == tool_command::encrypt;

    // The whole tree is judged before anything is made or written; an interruption meanwhile
    // ends the tool at once, with nothing to clean up.
    package_overview overview;
    overview_options judging = overview_options_for(command, key, true);
    judging.content = verb.content;
    judging.flash_image_followed = to_output;
    judging.excludes = options.excludes;
    if (take_package_overview(options.setup_dir.c_str(), flash, judging, overview) != 0) {
        const int error = errno;
        return report_refusal("cannot read SETUP_DIR " + options.setup_dir + ": " + std::strerror(error));
    }
    if (check_key_file_not_in(options.key_path.c_str(), overview.names_by_identity, why) != 0)
        return report_refusal(why + "; it would be overwritten, nothing done");
    if (encrypting)
        warn_of_no_firmware(command, overview);
    const int refused = verb.refuse_before_writing(command, overview);
    if (refused != 0)
        return refused;
    // What the new copy needs: a socket cannot be made again, and in place the room comes first.
    tree_needs needs;
    if (measure_tree(options.setup_dir, needs) != 0)
        return report_refusal("cannot read SETUP_DIR " + options.setup_dir + ": " + std::strerror(errno));
    if (!needs.socket.empty())
        return report_refusal(needs.socket + ": a socket, which no copy can make again; nothing written");
    struct stat image {
    };
    if (options.in_place &&
        check_room(swap, needs, flash != nullptr && stat(flash, &image) == 0 ? image.st_size : 0, why) != 0)
        return report_refusal(why);

    // From here on, every interrupting signal is held and acted on between entries and chunks.
    kernel_signal_set mask_before = 0;
    (void)change_signal_mask(SIG_BLOCK, interrupting_set(), &mask_before);
    start_writing_or_reading(command);
    command.streamer = verb.streamed;
    std::string where;
    package_destination destination;
    destination.output = to_output ? &target : nullptr;
    destination.swap = to_output ? nullptr : &swap;
    const bool written = write_output(command, destination, where);
    std::fflush(stdout);
    if (!encrypting)
        print_hints(command, overview);
    const bool failed = run_failed(command) || !written || command.interrupted_by != 0;
    if (command.interrupted_by == 0)
        print_summary(command, failed && !written ? "" : where.c_str());
    forget_key(command);
    std::fflush(stdout);
    std::fflush(stderr);
    // A held interruption takes its effect here.
    (void)change_signal_mask(SIG_SETMASK, mask_before, nullptr);
    // An --output that could not be made is refused like one checked before: nothing written.
    return command.output_not_made ? exit_usage : failed ? exit_failed : exit_ok;
}
