// encrypt: every member the camera decrypts, then the flash image (with --trailer's bytes
// appended), into --output DIR or --in-place; never a tree that is encrypted already, nor a
// package whose hand-over or scripts would fail unless --allow-failing says so.
#include "commands/command_summary.h"
#include "commands/commands.h"
#include "commands/transform_command.h"
#include "text/package_reports.h"

#include "decrypt/decrypt.h"
#include "package/reporting.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

bool appends_trailer(const command_run &command, bool flash_image)
{
    return flash_image && command.options.trailer == trailer_request::exact;
}

int encrypt_streamed(command_run &command, int input, int output, const char *path, bool flash_image)
{
    struct stat st {
    };
    if (fstat(input, &st) != 0) {
        report(command.run, report_code::stat_failure, path);
        return -1;
    }
    cipher_pass pass = run_cipher_streaming(cipher_direction::encrypt, command.cipher(), input, output,
                                            st.st_size, path, progress_listener(command.run));
    if (pass.outcome == cipher_outcome::done && appends_trailer(command, flash_image) &&
        write_all(output, command.trailer.data(), trailer_size) != 0) {
        pass.outcome = cipher_outcome::write_failed;
        pass.error = errno;
    }
    return report_streamed_pass(command, pass, path);
}

// Whether the tree is encrypted already: every member with content decrypts under the key, or
// check or patch decrypts to a script or program. why says which.
bool encrypted_already(const package_overview &overview, std::string &why)
{
    if (overview.members > overview.empty && overview.encrypted == overview.members - overview.empty) {
        why = "every member decrypts under this key";
        return true;
    }
    for (const overview_script &script : overview.scripts) {
        if (!script.decrypts_to.empty()) {
            why = script.name + " decrypts to " + script.decrypts_to;
            return true;
        }
    }
    return false;
}

int refuse_before_encrypting(command_run &command, const package_overview &overview)
{
    std::string why;
    if (encrypted_already(overview, why)) {
        print_file_problem(command.options.setup_dir, "encrypted already (" + why + "); nothing written");
        return exit_usage;
    }
    // One file cannot be a member and, as the flash image, end in a trailer.
    if (command.options.trailer == trailer_request::exact && !overview.flash_image_member.empty()) {
        print_file_problem(command.options.flash_image,
                           "the same file as " + overview.flash_image_member +
                               ": a member cannot end in the trailer; give the flash image a file of its "
                               "own; nothing written");
        return exit_usage;
    }
    print_warnings(command, overview);
    if (overview.hand_over.passes() && overview.scripts_will_run.passes())
        return refuse_if_strict(command);
    if (command.options.allow_failing) {
        // Written all the same, and said why: the hand-over's causes come after the run, on
        // what it made; the scripts' here.
        print_script_lines(command, overview);
        command.scripts_would_fail = !overview.scripts_will_run.passes();
        return refuse_if_strict(command);
    }
    print_judgement_lines(command, overview);
    std::fflush(stdout);
    std::fputs("package_tool: encrypt: nothing written: the camera would not hand over to this package, or "
               "could not run its scripts (see above); --allow-failing writes it all the same\n",
               stderr);
    return exit_failed;
}

} // namespace

int run_encrypt(const command_options &options)
{
    return run_transform(options, {encrypt_streamed, tree_content::plain, refuse_before_encrypting});
}
