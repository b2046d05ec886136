// decrypt: what the camera decrypts, as it decrypts it, into --output DIR or --in-place; nothing
// when a member would not decrypt, unless --keep-going asks for what the camera does.
#include "commands/command_summary.h"
#include "commands/commands.h"
#include "commands/transform_command.h"

#include "decrypt/decrypt.h"
#include "package/reporting.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace
{

int decrypt_streamed(command_run &command, int input, int output, const char *path, bool flash_image)
{
    if (flash_image && check_trailer_bytes(command, input, path) != 0)
        return -1;
    struct stat st {
    };
    if (fstat(input, &st) != 0) {
        report(command.run, report_code::stat_failure, path);
        return -1;
    }
    // The camera leaves an empty member as it is.
    if (!flash_image && st.st_size == 0)
        return 0;
    const long long size =
        std::max(0LL, static_cast<long long>(st.st_size) - (flash_image ? trailer_length_of(command) : 0LL));
    return report_streamed_pass(command,
                                run_cipher_streaming(cipher_direction::decrypt, command.cipher(), input,
                                                     output, size, path, progress_listener(command.run)),
                                path);
}

int refuse_failing_members(command_run &command, const package_overview &overview)
{
    print_warnings(command, overview);
    int failing = 0;
    for (const overview_entry &entry : overview.entries)
        failing += entry.state == entry_state::fails && !entry.another_name ? 1 : 0;
    if (command.options.keep_going || failing == 0)
        return refuse_if_strict(command);
    print_judgement_lines(command, overview);
    print_hints(command, overview);
    std::fprintf(
        stderr,
        "package_tool: decrypt: nothing written: %s (--keep-going decrypts the others, as the "
        "camera does)\n",
        (counted(failing, "file", "files") + (failing == 1 ? " does" : " do") + " not decrypt").c_str());
    return exit_failed;
}

} // namespace

int run_decrypt(const command_options &options)
{
    return run_transform(options, {decrypt_streamed, tree_content::encrypted, refuse_failing_members});
}
