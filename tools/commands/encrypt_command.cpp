// encrypt: every member the camera decrypts, then the flash image (with --trailer's bytes
// appended), into --output DIR or in place; never a tree that is encrypted already.
#include "commands/commands.h"
#include "commands/encrypt_file.h"
#include "commands/transform_command.h"
#include "text/package_reports.h"

#include <string>
#include <utility>

namespace
{

int encrypt_file(command_run &command, owned_descriptor fd, const char *path, bool flash_image)
{
    const bool append = flash_image && command.options.trailer == trailer_request::exact;
    return encrypt_descriptor_in_place(command.run, command.cipher(), std::move(fd), path,
                                       append ? command.trailer.data() : nullptr);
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

int refuse_encrypted_tree(command_run &command, const package_overview &overview)
{
    std::string why;
    if (!encrypted_already(overview, why))
        return 0;
    print_file_problem(command.options.setup_dir, "encrypted already (" + why + "); nothing written");
    return exit_usage;
}

} // namespace

int run_encrypt(const command_options &options)
{
    return run_transform(options, {encrypt_file, tree_content::plain, refuse_encrypted_tree});
}
