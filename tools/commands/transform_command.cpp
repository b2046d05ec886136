#include "commands/transform_command.h"

#include "commands/command_summary.h"
#include "commands/interruptions.h"
#include "keys/key_file_safety.h"
#include "output/output_directory.h"
#include "output/output_tree.h"

#include "hazards/kernel_signal_mask.h"
#include "package/tree_walk.h"
#include "package/printed_name.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

int run_transform(const command_options &options, const transform_verb &verb)
{
    const char *const flash = flash_or_null(options);
    std::string why;
    if (check_key_file_apart(options.key_path.c_str(), options.setup_dir.c_str(), flash, why) != 0)
        return report_refusal(why + "; it would be overwritten, nothing done");
    if (check_operands(options) != 0)
        return exit_usage;
    if (!options.output.empty() && flash != nullptr && base_name(options.flash_image) == "setup")
        return report_refusal("FLASH_IMAGE cannot be called setup in --output");
    command_run command(options);
    if (load_key_and_trailer(command, true) != 0)
        return exit_usage;
    const cipher_key key = command.cipher();
    const bool encrypting = options.command == tool_command::encrypt;
    output_target target;
    if (!options.output.empty() && prepare_output(options.output, options.setup_dir, target, why) != 0)
        return report_refusal(why);
    const auto refuse = [&](int status) {
        if (!options.output.empty())
            discard_output(target);
        return status;
    };

    // The whole tree is judged before anything is written: a refusal leaves --output as it was.
    package_overview overview;
    overview_options judging = overview_options_for(command, key, true);
    judging.content = verb.content;
    if (take_package_overview(options.setup_dir.c_str(), flash, judging, overview) != 0) {
        const int error = errno;
        return refuse(
            report_refusal("cannot read SETUP_DIR " + options.setup_dir + ": " + std::strerror(error)));
    }
    if (check_key_file_not_in(options.key_path.c_str(), overview.names_by_identity, why) != 0)
        return refuse(report_refusal(why + "; it would be overwritten, nothing done"));
    const int refused = verb.refuse_before_writing(command, overview);
    if (refused != 0)
        return refuse(refused);

    // From the first write on, an interruption waits for the file being written.
    kernel_signal_set mask_before = 0;
    (void)change_signal_mask(SIG_BLOCK, interrupting_set(), &mask_before);
    start_writing_or_reading(command);
    command.handler = verb.handler;
    command.open_flags = O_RDWR;
    package_run &run = command.run;
    std::string where;
    bool published = true;
    if (!options.output.empty()) {
        const std::string setup_target = target.build_path + "/setup";
        const std::string shown_setup = joined_path(options.output, "setup");
        const std::string flash_name = flash != nullptr ? base_name(options.flash_image) : "";
        output_copy copy;
        bool copied = copy_package_tree(run, copy, options.setup_dir.c_str(), setup_target, shown_setup) == 0;
        const std::string shown_flash = joined_path(options.output, flash_name);
        const std::string flash_target = target.build_path + "/" + flash_name;
        if (copied && flash != nullptr)
            command.flash_image_whole =
                copy_flash_image(run, copy, flash, flash_target, shown_flash.c_str()) == 0;
        if (copied)
            (void)walk_package_tree(run, setup_target.c_str(), package_view::workstation, O_RDWR,
                                    handle_member, &command, shown_setup.c_str());
        if (copied && flash != nullptr && command.flash_image_whole && !run.stopped)
            handle_flash_image(command,
                               owned_descriptor(openat(target.build.get(), flash_name.c_str(),
                                                       O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)),
                               shown_flash.c_str());
        package_location built;
        built.setup_dir = setup_target.c_str();
        built.flash_image = flash != nullptr ? flash_target.c_str() : nullptr;
        built.shown_setup = shown_setup;
        built.shown_flash = shown_flash;
        command.hands_over = hands_over_after(command, built);
        restore_metadata(copy);
        // One that came after the last file still stops the publishing.
        if (command.interrupted_by == 0)
            command.interrupted_by = pending_interruption();
        const bool whole = copied && !run_failed(command) && command.interrupted_by == 0;
        if (whole && publish_output(target, flash_name) == 0) {
            where = " into " + options.output;
        } else {
            const int error = errno;
            discard_output(target);
            published = false;
            if (command.interrupted_by == 0)
                print_line(stderr, "package_tool: %s: nothing written to %s: %s\n",
                             command_name(options.command), options.output.c_str(),
                             whole ? std::strerror(error) : "not everything came out whole (see above)");
        }
        if (command.interrupted_by != 0)
            say_interrupted(command, "nothing written to " + options.output);
    } else {
        (void)walk_package_tree(run, options.setup_dir.c_str(), package_view::workstation, O_RDWR,
                                handle_member, &command);
        if (flash != nullptr && !run.stopped)
            handle_flash_image(command, open_flash_image_in_place(command, flash), flash);
        package_location in_place;
        in_place.setup_dir = options.setup_dir.c_str();
        in_place.setup_dir_may_be_link = true;
        in_place.flash_image = flash;
        in_place.shown_setup = options.setup_dir;
        in_place.shown_flash = options.flash_image;
        command.hands_over = hands_over_after(command, in_place);
        where = " in place";
        // Stopped between files, the tree mixes both; after the last one, everything was done.
        const bool stopped_early = run.stopped;
        if (command.interrupted_by == 0)
            command.interrupted_by = pending_interruption();
        if (command.interrupted_by != 0)
            say_interrupted(command, stopped_early ? std::string("the tree now mixes plain and ") +
                                                         (encrypting ? "encrypted" : "decrypted") + " files"
                                                   : std::string("every file was handled"));
    }
    std::fflush(stdout);
    if (!encrypting)
        print_hints(command, overview);
    const bool failed = run_failed(command) || !published || command.interrupted_by != 0;
    if (command.interrupted_by == 0)
        print_summary(command, failed ? "" : where.c_str());
    forget_key(command);
    std::fflush(stderr);
    // A held interruption takes its effect here.
    (void)change_signal_mask(SIG_SETMASK, mask_before, nullptr);
    return failed ? exit_failed : exit_ok;
}
