// encrypt: every member the camera decrypts, then the flash image (with --trailer's bytes
// appended), into --output DIR or --in-place; never a tree that is encrypted already, nor a
// package whose hand-over or scripts would fail unless --allow-failing says so.
#include "commands/command_key.h"
#include "commands/command_summary.h"
#include "commands/transform_command.h"
#include "judgement/excluded_entries.h"
#include "text/package_reports.h"

#include "decrypt/decrypt.h"
#include "files/file_access.h"
#include "package/printed_line.h"
#include "package/reporting.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace
{

bool appends_trailer(const command_options &options, bool flash_image)
{
    return flash_image && options.trailer == trailer_request::exact;
}

int encrypt_streamed(transform_run &transform, int input, int output, long long size, const char *path,
                     bool flash_image)
{
    cipher_pass pass = run_cipher_streaming(cipher_direction::encrypt, cipher_of(transform.key), input,
                                            output, size, path, progress_listener(transform.run));
    if (pass.outcome == cipher_outcome::done && appends_trailer(transform.options, flash_image) &&
        write_all(output, trailer_bytes(transform.options).data(), trailer_size) != 0) {
        pass.outcome = cipher_outcome::write_failed;
        pass.error = errno;
    }
    return report_streamed_pass(transform, pass, path);
}

// Without --exclude: a line for each entry that looks like no firmware (what is inside a
// directory named once is not named again). Everything is encrypted all the same.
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

int refuse_before_encrypting(transform_run &transform, const package_overview &overview)
{
    warn_of_no_firmware(transform, overview);
    std::string why;
    if (encrypted_already(overview, why)) {
        print_file_problem(transform.options.setup_dir, "encrypted already (" + why + "); nothing written");
        return exit_usage;
    }
    // One file cannot be a member and, as the flash image, end in a trailer.
    if (transform.options.trailer == trailer_request::exact && !overview.flash_image_member.empty()) {
        print_file_problem(transform.options.flash_image,
                           "the same file as " + overview.flash_image_member +
                               ": a member cannot end in the trailer; give the flash image a file of its "
                               "own; nothing written");
        return exit_usage;
    }
    print_warnings(transform, overview);
    if (overview.hand_over.passes() && overview.scripts_will_run.passes())
        return refuse_if_strict(transform);
    if (transform.options.allow_failing) {
        // Written all the same, and said why: the hand-over's causes come after the run, on
        // what it made; the scripts' here.
        print_script_lines(transform, overview);
        transform.scripts_would_fail = !overview.scripts_will_run.passes();
        return refuse_if_strict(transform);
    }
    print_judgement_lines(transform, overview);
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
