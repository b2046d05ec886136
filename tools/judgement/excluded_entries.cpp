/*
 * Matches entries below SETUP_DIR against shell-style patterns with fnmatch, and uses the same
 * matching on fixed lists to spot version-control directories and editors' leftovers.
 */
#include "judgement/excluded_entries.h"

#include <fnmatch.h>

namespace
{

std::string_view base_name_of(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool matches(const std::string &pattern, const std::string &name)
{
    return fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
}

} // namespace

bool is_excluded(const std::vector<std::string> &patterns, std::string_view path_below_root)
{
    const std::string path(path_below_root);
    const std::string name(base_name_of(path_below_root));
    for (const std::string &pattern : patterns) {
        const std::size_t slash = pattern.find('/');
        if (slash == std::string::npos ? matches(pattern, name)
                                       : matches(pattern.substr(pattern.find_first_not_of('/')), path))
            return true;
    }
    return false;
}

const char *looks_like_no_firmware(std::string_view path_below_root, bool directory)
{
    static const std::vector<std::string> version_control = {".git", ".svn", ".hg"};
    static const std::vector<std::string> leftovers = {"*~", ".*.swp"};
    // Directories are tested only against the version-control names and files only against the
    // leftover patterns, so a plain file named .git gives "".
    if (directory && is_excluded(version_control, path_below_root))
        return "a version-control directory";
    if (!directory && is_excluded(leftovers, path_below_root))
        return "an editor's leftover";
    return "";
}
