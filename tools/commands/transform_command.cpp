#include "commands/transform_command.h"

#include "commands/command_summary.h"
#include "commands/interruptions.h"
#include "judgement/excluded_entries.h"
#include "keys/key_file_safety.h"
#include "output/output_directory.h"
#include "output/output_tree.h"
#include "text/hex_text.h"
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
#include <string_view>
#include <unistd.h>

namespace
{

// A word as a shell takes it back: as it is when it holds nothing a shell would read, else in
// single quotes.
std::string shell_word(const std::string &word)
{
    constexpr std::string_view safe =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:=@%+-,";
    if (!word.empty() && word.find_first_not_of(safe) == std::string::npos)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command line that finishes (--resume) or undoes (--undo) this in-place run.
std::string stopped_run_line(const command_options &options, const char *ending)
{
    std::string line = std::string("package_tool ") + command_name(options.command) + " --in-place " +
                       ending + " --key " +
                       (options.key_path == "/dev/stdin" ? "-" : shell_word(options.key_path));
    if (options.trailer == trailer_request::exact)
        line += " --trailer " + options.trailer_hex;
    else if (options.trailer == trailer_request::any)
        line += " --trailer any";
    if (options.keep_going)
        line += " --keep-going";
    if (!options.record.empty())
        line += " --record " + shell_word(options.record);
    line += " " + shell_word(options.setup_dir);
    if (!options.flash_image.empty())
        line += " " + shell_word(options.flash_image);
    return line;
}

// path made absolute without following a link at its last name: the record names the file the
// command was given, whatever stands there later.
std::string absolute_name(const std::string &path)
{
    const std::string trimmed = without_trailing_slashes(path);
    const std::size_t slash = trimmed.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : trimmed.substr(0, slash);
    const std::string parent = real_path(directory.c_str());
    return parent.empty() ? std::string() : joined_path(parent, trimmed.substr(slash + 1));
}

// The trailer as the record keeps it: encrypt's bytes, or decrypt's rule.
std::string trailer_in_record(const command_run &command)
{
    if (command.options.trailer == trailer_request::any)
        return "any";
    if (command.options.trailer == trailer_request::exact)
        return encode_hex(
            std::string_view(reinterpret_cast<const char *>(command.trailer.data()), trailer_size));
    return {};
}

// A check before writing that failed: one line, status 2.
int refuse(const std::string &what, const std::string &why)
{
    print_file_problem(what, why);
    return exit_usage;
}

// What this in-place run is, for its record; with --resume or --undo the record of the run
// that stopped, read back and matched against the tree and the key; without them, none may be
// there. 0, or the status after saying why.
int find_record(const command_run &command, in_place_record &record, int setup_fd)
{
    const command_options &options = command.options;
    record.command = command_name(options.command);
    record.setup_dir = real_path(options.setup_dir.c_str());
    record.flash_image = options.flash_image.empty() ? "" : absolute_name(options.flash_image);
    record.key_fingerprint = key_fingerprint(command.key.data(), command.iv.data());
    record.trailer_hex = trailer_in_record(command);
    std::string why;
    record.path = options.record.empty() ? default_record_path(record.setup_dir, why) : options.record;
    if (record.path.empty())
        return refuse(options.setup_dir, why);
    // The record is kept apart from the tree it speaks of: the walk would meet it there.
    const std::string record_name = absolute_name(record.path);
    if (record_name.empty() ? lies_inside(record.setup_dir, record.path)
                            : lies_inside(record.setup_dir, record_name))
        return refuse(options.setup_dir, "the in-place record " + record.path +
                                             " would lie inside it; give --record FILE elsewhere");
    in_place_record found;
    found.path = record.path;
    if (options.stopped == command_options::stopped_run::none) {
        struct stat st {
        };
        if (lstat(record.path.c_str(), &st) == 0)
            return refuse(options.setup_dir, "an in-place run that stopped is recorded in " + record.path +
                                                 ": finish it with --resume, or undo it with --undo");
        return 0;
    }
    if (read_record(found, why) != 0) {
        if (errno == ENOENT)
            why = "no in-place run that stopped is recorded in " + record.path + "; nothing done";
        return refuse(options.setup_dir, why);
    }
    if (check_record(record, found, setup_fd, why) != 0)
        return refuse(options.setup_dir, why + "; nothing done");
    record.files = std::move(found.files);
    return 0;
}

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

// The walk's entry_met hook in an --output run: what is no member is copied as it is.
void copy_entry_met(void *context, const met_entry &entry)
{
    command_run &command = *static_cast<command_run *>(context);
    if (!interruption_pending(command))
        copy_met_entry(command.run, *command.copy, entry);
}

// The handler of every file in an --output run: streamed into a new file of the copy. decrypt
// --keep-going leaves out what does not decrypt, and names it.
int stream_into_copy(command_run &command, owned_descriptor fd, const char *path, bool flash_image)
{
    output_copy &copy = *command.copy;
    if (command.run.stopped)
        return -1;
    struct stat st {
    };
    if (fstat(fd.get(), &st) != 0) {
        report_stat_failure(command.run, path);
        copy.incomplete = true;
        return -1;
    }
    const std::string target = flash_image ? command.flash_target : target_of(copy, path);
    const owned_descriptor output = create_copy_of(target);
    if (!output.valid()) {
        report_copy_failure(command.run, path, errno);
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
    if (changed && command.options.keep_going) {
        // --keep-going leaves it out and lists it; the status says it did not come out.
        leave_out(copy, path, st, "it changed while being read");
        command.left_out_changed = true;
    } else if (changed) {
        report_changed_while_read(command.run, path);
        copy.incomplete = true;
    } else if (command.options.keep_going &&
               reported(command.run, outcome::cipher_failure) > cipher_failures) {
        leave_out(copy, path, st, "it does not decrypt");
    } else {
        copy.incomplete = true;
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
            report_file_out_of_memory(run, flash);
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
            report_copy_failure(run, flash, errno);
            command.flash_image_whole = false;
            copy.incomplete = true;
        }
        return;
    }
    record_met_file(run, st, flash);
    command.flash_target = target;
    (void)handle_file(command, std::move(input), flash, true);
}

// The output directory made, the tree walked once with every file streamed into its copy, then
// published whole or discarded. Returns whether it was published; where says so for the summary.
bool write_output(command_run &command, output_target &target, std::string &where)
{
    const command_options &options = command.options;
    package_run &run = command.run;
    const char *const flash = flash_or_null(options);
    std::string why;
    if (make_output(target, why) != 0) {
        report_refusal(why);
        command.output_not_made = true;
        return false;
    }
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
    const std::string flash_name = flash != nullptr ? base_name(options.flash_image) : "";
    const bool started =
        start_copy(run, copy, options.setup_dir.c_str(), shown_setup, target.build_path + "/setup") == 0;
    if (started)
        (void)walk_package_tree(run, options.setup_dir.c_str(), package_view::workstation, O_RDONLY,
                                handle_member, &command, shown_setup.c_str());
    if (started && flash != nullptr && !run.stopped)
        copy_flash_image(command, flash, target.build_path + "/" + flash_name);
    (void)interruption_pending(command);
    // Whole: everything the input holds is in the copy, but special files (noted) and, with
    // --keep-going, what did not decrypt (named below).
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
    if (whole && wanted) {
        restore_metadata(copy);
        if (publish_output(target, flash_name) == 0) {
            restore_root_metadata(copy, target.directory.get(), "setup");
            published = true;
            where = " into " + options.output;
        } else {
            why = std::strerror(errno);
        }
    } else {
        why = "not everything came out whole (see above)";
    }
    if (!published) {
        discard_output(target);
        if (command.interrupted_by == 0)
            print_line(stderr, "package_tool: %s: nothing written to %s: %s\n", command_name(options.command),
                       options.output.c_str(), why.c_str());
    }
    if (published)
        say_left_out(copy, options.output);
    if (command.interrupted_by != 0)
        say_interrupted(command, "nothing written to " + options.output);
    command.copy = nullptr;
    return published;
}

// What is left of an in-place run, for the lines that end it.
std::string files_left_text(const command_run &command)
{
    const int done = command.files_whole + command.done_before;
    const int left = std::max(0, command.files_planned - done);
    if (left == 0)
        return std::string("every file was ") + past_tense(command.options.command);
    return std::to_string(left) + " of " + std::to_string(command.files_planned) + " files are as they were";
}

// Tells how to finish or undo an in-place run that did not end whole.
void say_how_to_go_on(const command_run &command, const in_place_record &record)
{
    const command_options &options = command.options;
    const char *const name = command_name(options.command);
    print_line(stderr, "package_tool: %s: the run stopped with %s of %s %s; it is recorded in %s\n", name,
               std::to_string(command.files_whole + command.done_before).c_str(),
               counted(command.files_planned, "file", "files").c_str(), past_tense(options.command),
               record.path.c_str());
    print_line(stderr, "package_tool: %s: to finish it: %s\n", name,
               stopped_run_line(options, "--resume").c_str());
    print_line(stderr, "package_tool: %s: to undo it: %s\n", name,
               stopped_run_line(options, "--undo").c_str());
}

// The files changed where they are, each begun and done in the run's record. Returns whether
// every file came out; where says so for the summary.
bool write_in_place(command_run &command, const transform_verb &verb, in_place_record &record,
                    const package_overview &overview, std::string &where)
{
    const command_options &options = command.options;
    package_run &run = command.run;
    const char *const flash = flash_or_null(options);
    std::string why;
    const bool resuming = options.stopped == command_options::stopped_run::resume;
    if ((resuming ? reopen_record(record, why) : create_record(record, why)) != 0) {
        print_line(stderr, "package_tool: %s: %s; nothing written\n", options.setup_dir.c_str(), why.c_str());
        return false;
    }
    command.record = &record;
    command.files_planned = overview.files;
    command.handler = verb.in_place;
    command.open_flags = O_RDWR;
    (void)walk_package_tree(run, options.setup_dir.c_str(), package_view::workstation, O_RDWR, handle_member,
                            &command);
    if (flash != nullptr && !run.stopped)
        handle_flash_image(command, open_flash_image_in_place(command, flash), flash);
    (void)interruption_pending(command);
    // Every file tried and come out, but what does not decrypt under --keep-going, which stays as
    // the camera leaves it: the record has done its work.
    const bool whole =
        command.record != nullptr &&
        command.files_whole + command.done_before + failures_of(command) >= command.files_planned &&
        reported(run, outcome::file_failure) == 0 &&
        (reported(run, outcome::cipher_failure) == 0 || options.keep_going);
    package_location in_place;
    in_place.setup_dir = options.setup_dir.c_str();
    in_place.setup_dir_may_be_link = true;
    in_place.flash_image = flash;
    in_place.shown_setup = options.setup_dir;
    in_place.shown_flash = options.flash_image;
    // An interrupted tree is half done: what would stop its hand-over says nothing new.
    command.hands_over = command.interrupted_by == 0 && hands_over_after(command, in_place);
    where = " in place";
    if (command.interrupted_by != 0)
        say_interrupted(command, files_left_text(command));
    if (whole)
        (void)remove_record(record);
    else if (command.record != nullptr)
        say_how_to_go_on(command, record);
    if (resuming && command.done_before > 0 && !options.quiet)
        print_line(stderr, "package_tool: %s: %s %s %s before the run stopped\n",
                   command_name(options.command), counted(command.done_before, "file", "files").c_str(),
                   command.done_before == 1 ? "was" : "were", past_tense(options.command));
    return whole;
}

// --undo: every file the stopped run had done, the last first, put back as it was.
int undo_in_place(command_run &command, const transform_verb &verb, in_place_record &record, int setup_fd)
{
    const command_options &options = command.options;
    std::string why;
    if (reopen_record(record, why) != 0)
        return refuse(options.setup_dir, why + "; nothing done");
    start_writing_or_reading(command);
    int undone = 0, failed = 0;
    long long bytes = 0;
    for (auto entry = record.files.rbegin(); entry != record.files.rend(); ++entry) {
        if (entry->state != recorded_file::state::done)
            continue;
        if (interruption_pending(command))
            break;
        const std::string path = entry->flash_image
                                     ? options.flash_image
                                     : without_trailing_slashes(options.setup_dir) + "/" + entry->relative;
        owned_descriptor fd(
            entry->flash_image
                ? open(record.flash_image.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                : openat(setup_fd, entry->relative.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {
        };
        if (!fd.valid() || fstat(fd.get(), &st) != 0 || identity_of(st) != entry->identity) {
            report_open_failure(command.run, path.c_str(), fd.valid() ? ESTALE : errno);
            ++failed;
            continue;
        }
        const owned_descriptor kept(dup(fd.get()));
        command.undoing = &*entry;
        const int result = verb.undo(command, std::move(fd), path.c_str(), entry->flash_image);
        command.undoing = nullptr;
        if (result != 0) {
            ++failed;
            continue;
        }
        if (fdatasync(kept.get()) != 0 || note_undone(record, entry->identity) != 0) {
            print_line(stderr, "package_tool: %s: cannot write the in-place record: %s; stopping\n",
                       record.path.c_str(), std::strerror(errno));
            return exit_failed;
        }
        ++undone;
        bytes += st.st_size;
        if (options.verbose)
            print_line(stderr, "undone %s\n", path.c_str());
    }
    bool all_undone = true;
    for (const recorded_file &entry : record.files)
        all_undone = all_undone && entry.state != recorded_file::state::done;
    if (all_undone)
        (void)remove_record(record);
    const char *const name = command_name(options.command);
    if (command.interrupted_by != 0)
        print_line(stderr, "package_tool: %s: undo interrupted by %s after %s\n", name,
                   signal_text(command.interrupted_by).c_str(), counted(undone, "file", "files").c_str());
    if (!all_undone)
        print_line(stderr, "package_tool: %s: not every file was undone; the record stays in %s\n", name,
                   record.path.c_str());
    if (!options.quiet)
        std::fprintf(
            stderr, "package_tool: %s: undone: %s (%.1f MiB) put back as they were, %d failed, in %.2f s\n",
            name, counted(undone, "file", "files").c_str(), static_cast<double>(bytes) / (1024.0 * 1024.0),
            failed, seconds_since(command.started_ns));
    return all_undone && failed == 0 ? exit_ok : exit_failed;
}

} // namespace

int run_transform(const command_options &options, const transform_verb &verb)
{
    const char *const flash = flash_or_null(options);
    const bool to_output = !options.output.empty();
    const bool undoing = options.stopped == command_options::stopped_run::undo;
    const bool resuming = options.stopped == command_options::stopped_run::resume;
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
    command_run command(options);
    if (load_key_and_trailer(command, true) != 0)
        return exit_usage;
    const cipher_key key = command.cipher();
    const bool encrypting = options.command == tool_command::encrypt;

    in_place_record record;
    const owned_descriptor setup_fd(open(options.setup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (options.in_place) {
        const int found = find_record(command, record, setup_fd.get());
        if (found != 0)
            return found;
    }

    // The whole tree is judged before anything is made or written; an interruption meanwhile
    // ends the tool at once, with nothing to clean up.
    package_overview overview;
    if (!undoing) {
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
        if (encrypting && !resuming)
            warn_of_no_firmware(command, overview);
        // The stopped run was judged before its first write; its files now differ from the tree's.
        const int refused = resuming ? 0 : verb.refuse_before_writing(command, overview);
        if (refused != 0)
            return refused;
    }

    // From here on, every interrupting signal is held and acted on between entries and chunks.
    kernel_signal_set mask_before = 0;
    (void)change_signal_mask(SIG_BLOCK, interrupting_set(), &mask_before);
    int status = exit_ok;
    if (undoing) {
        status = undo_in_place(command, verb, record, setup_fd.get());
    } else {
        start_writing_or_reading(command);
        command.streamer = verb.streamed;
        std::string where;
        const bool written = to_output ? write_output(command, target, where)
                                       : write_in_place(command, verb, record, overview, where);
        std::fflush(stdout);
        if (!encrypting)
            print_hints(command, overview);
        const bool failed = run_failed(command) || !written || command.interrupted_by != 0;
        if (command.interrupted_by == 0)
            print_summary(command, failed && !written ? "" : where.c_str());
        // An --output that could not be made is refused like one checked before: nothing written.
        status = command.output_not_made ? exit_usage : failed ? exit_failed : exit_ok;
    }
    forget_key(command);
    std::fflush(stdout);
    std::fflush(stderr);
    // A held interruption takes its effect here.
    (void)change_signal_mask(SIG_SETMASK, mask_before, nullptr);
    return status;
}
