#include "commands/copy_walk.h"

#include "commands/operand_checks.h"
#include "commands/transform_command.h"
#include "judgement/excluded_entries.h"
#include "text/package_reports.h"

#include "package/handled_files.h"
#include "package/member_files.h"
#include "package/printed_line.h"
#include "package/reporting.h"
#include "package/tree_walk.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

// The walk's hooks are given the command's record, which here is a transform's.
transform_run &transform_of_hook(void *context)
{
    return static_cast<transform_run &>(*static_cast<command_run *>(context));
}

// Interruptions looked for between the entries and chunks of what is copied as it is.
bool stop_pending(void *context)
{
    return interruption_pending(*static_cast<transform_run *>(context));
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

// The walk's entry_met hook: what is no member is copied as it is.
void copy_entry_met(void *context, const met_entry &entry)
{
    transform_run &transform = transform_of_hook(context);
    if (!interruption_pending(transform))
        copy_met_entry(transform.run, transform.walk.copy, entry);
}

// A file that did not come out: its copy dropped, and what --keep-going does with it. In
// --output it is left out and listed; in place leaving it out would drop it from the package,
// so one that changed stops the run short and one that does not decrypt stays as it was.
void after_failed_copy(transform_run &transform, const owned_descriptor &fd, const char *path,
                       const struct stat &st, const std::string &target, bool changed, int cipher_failures)
{
    const command_options &options = transform.options;
    output_copy &copy = transform.walk.copy;
    drop_copy(target);
    if (changed && options.keep_going && !options.in_place) {
        leave_out(copy, path, st, "it changed while being read");
        transform.walk.left_out_changed = true;
    } else if (changed) {
        report(transform.run, report_code::changed_while_read, path);
        copy.incomplete = true;
    } else if (!options.keep_going || reported(transform.run, outcome::cipher_failure) == cipher_failures) {
        copy.incomplete = true;
    } else if (!options.in_place) {
        leave_out(copy, path, st, "it does not decrypt");
    } else if (lseek(fd.get(), 0, SEEK_SET) != 0 || copy_as_it_is(copy, fd, st, target) != 0) {
        copy.incomplete = true; // in place, what does not decrypt stays as it was (its line says so)
    }
}

// The handler of every file: streamed into a new file of the copy. st is the file's status as
// it was opened, null when it could not be read.
int stream_into_copy(transform_run &transform, const owned_descriptor &fd, const struct stat *status,
                     const char *path, bool flash_image)
{
    output_copy &copy = transform.walk.copy;
    if (transform.run.stopped)
        return -1;
    if (status == nullptr) {
        report(transform.run, report_code::stat_failure, path);
        copy.incomplete = true;
        return -1;
    }
    const struct stat &st = *status;
    const std::string target = flash_image ? transform.walk.flash_target : target_of(copy, path);
    const owned_descriptor output = create_copy_of(target);
    if (!output.valid()) {
        report(transform.run, report_code::copy_failure, path, errno);
        copy.incomplete = true;
        return -1;
    }
    const int cipher_failures = reported(transform.run, outcome::cipher_failure);
    const int streamed =
        transform.verb.streamed(transform, fd.get(), output.get(), st.st_size, path, flash_image);
    // Read whole, but changed meanwhile: its copy would be neither the old file nor the new one.
    const bool changed = streamed == 0 && changed_since(fd.get(), st);
    if (streamed == 0 && !changed) {
        keep_copy(copy, target, st);
        return 0;
    }
    after_failed_copy(transform, fd, path, st, target, changed, cipher_failures);
    return -1;
}

// Every file the walk writes passes here: what came out whole is recorded, and a held
// interruption is noticed after the file.
int handle_file(transform_run &transform, owned_descriptor fd, const char *path, bool flash_image)
{
    struct stat st {
    };
    const bool known = fstat(fd.get(), &st) == 0;
    begin_progress_file(transform.progress, path, progress_clock_ns());
    const int result = stream_into_copy(transform, fd, known ? &st : nullptr, path, flash_image);
    end_progress_line(transform.progress);
    if (result == 0 && known) {
        record_whole_file(transform.run, st);
        ++transform.files_whole;
        transform.bytes_whole += st.st_size;
        if (transform.options.verbose)
            print_line(stderr, "%s %s\n", past_tense(transform.options.command), path);
    }
    if (flash_image && result != 0)
        transform.walk.flash_image_whole = false;
    (void)interruption_pending(transform);
    return result;
}

// The walk's handler: context is the transform.
int handle_member(void *context, owned_descriptor fd, const char *path)
{
    return handle_file(*static_cast<transform_run *>(context), std::move(fd), path, false);
}

// The flash image into the copy, read through a link at its name: streamed when it is a file
// of its own, else another name of the member's (or plain member's) copy, as it is in the input.
void copy_flash_image(transform_run &transform, const char *flash)
{
    package_run &run = transform.run;
    copy_walk &walk = transform.walk;
    struct stat st {
    };
    owned_descriptor input = open_regular_file(run, flash, O_RDONLY, &st, link_at_name::followed);
    const identity_record claimed = input.valid() ? claim_file(run, st) : identity_record::out_of_memory;
    if (!input.valid() || claimed == identity_record::out_of_memory) {
        if (input.valid())
            report(run, report_code::file_out_of_memory, flash);
        walk.flash_image_whole = false;
        walk.copy.incomplete = true;
        return;
    }
    if (claimed == identity_record::present) {
        const auto left_out = walk.copy.left_out_files.find(identity_of(st));
        if (left_out != walk.copy.left_out_files.end()) {
            walk.copy.left_out.emplace_back(flash, left_out->second);
            walk.flash_image_whole = false;
        } else if (link_to_copy(walk.copy, st, walk.flash_target) != 0) {
            report(run, report_code::copy_failure, flash, errno);
            walk.flash_image_whole = false;
            walk.copy.incomplete = true;
        }
        return;
    }
    record_met_file(run, st, flash);
    (void)handle_file(transform, std::move(input), flash, true);
}

} // namespace

void walk_into_copy(transform_run &transform)
{
    const command_options &options = transform.options;
    package_run &run = transform.run;
    copy_walk &walk = transform.walk;
    walk.copy.should_stop = stop_pending;
    walk.copy.stop_context = &transform;
    run.hooks.entry_met = copy_entry_met;
    if (!options.excludes.empty())
        run.hooks.left_out = left_out_of_copy;
    // Lines name the input: the copy is built out of sight.
    const std::string shown_setup = without_trailing_slashes(options.setup_dir);
    walk.started = start_copy(run, walk.copy, options.setup_dir.c_str(), shown_setup, walk.setup_target) == 0;
    if (walk.started)
        (void)walk_package_tree(run, options.setup_dir.c_str(), package_view::workstation, O_RDONLY,
                                handle_member, &transform, shown_setup.c_str());
    const char *const flash = flash_or_null(options);
    if (walk.started && flash != nullptr && !run.stopped)
        copy_flash_image(transform, flash);
    (void)interruption_pending(transform);
}

bool copy_is_whole(const transform_run &transform)
{
    const package_run &run = transform.run;
    return transform.walk.started && !transform.walk.copy.incomplete && transform.interrupted_by == 0 &&
           reported(run, outcome::file_failure) == 0 && run.unlisted_directories.empty() && !run.names_lost &&
           run.plain_record_whole;
}
