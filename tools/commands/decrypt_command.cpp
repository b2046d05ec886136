// decrypt: what the camera decrypts, as it decrypts it, into --output DIR or in place; nothing
// when a member would not decrypt, unless --keep-going asks for what the camera does.
#include "commands/command_summary.h"
#include "commands/commands.h"
#include "commands/transform_command.h"

#include "decrypt/decrypt.h"

#include <cstdio>
#include <string>
#include <utility>

namespace
{

int decrypt_file(command_run &command, owned_descriptor fd, const char *path, bool flash_image)
{
    if (flash_image && check_trailer_bytes(command, fd.get(), path) != 0)
        return -1;
    return decrypt_descriptor_in_place(command.run, command.cipher(), std::move(fd), path,
                                       flash_image ? trailer_length_of(command) : 0);
}

int refuse_failing_members(command_run &command, const package_overview &overview)
{
    int failing = 0;
    for (const overview_entry &entry : overview.entries)
        failing += entry.state == entry_state::fails && !entry.another_name ? 1 : 0;
    if (command.options.keep_going || failing == 0)
        return 0;
    print_judgement_lines(command, overview);
    print_hints(command, overview);
    std::fprintf(stderr,
                 "package_tool: decrypt: nothing written: %s (--keep-going decrypts the others, as the "
                 "camera does)\n",
                 (failing == 1 ? std::string("1 file does not decrypt")
                               : std::to_string(failing) + " files do not decrypt")
                     .c_str());
    return exit_failed;
}

} // namespace

int run_decrypt(const command_options &options)
{
    return run_transform(options, {decrypt_file, tree_content::encrypted, refuse_failing_members});
}
