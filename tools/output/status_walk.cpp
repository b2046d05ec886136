/*
 * Adapts the general directory walker to a walk that only reads the status of each entry.
 * walk_statuses wraps the caller's visitor and context in a status_walk. look_at_entry, called by
 * the walker for each entry, stats it without following links, hands it on and returns an open
 * descriptor for a directory the walk should descend into.
 */
#include "output/status_walk.h"

#include "files/directory_walk.h"

#include <fcntl.h>

namespace
{

struct status_walk {
    status_visitor visit;
    void *context;
};

owned_descriptor look_at_entry(void *context, int directory_fd, const char *name, const std::string &path,
                               std::size_t)
{
    const status_walk &walk = *static_cast<const status_walk *>(context);
    struct stat st {
    };
    // An entry that cannot be stat'ed, such as one removed meanwhile, is neither handed on nor
    // entered.
    if (fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    walk.visit(walk.context, st, path);
    return S_ISDIR(st.st_mode) ? open_directory_below(directory_fd, name) : owned_descriptor();
}

} // namespace

int walk_statuses(owned_descriptor root, const std::string &root_path, status_visitor visit, void *context)
{
    status_walk walk{visit, context};
    directory_visitor visitor;
    visitor.visit_entry = look_at_entry;
    visitor.context = &walk;
    return walk_directory(std::move(root), root_path, visitor);
}

owned_descriptor open_directory_below(int directory_fd, const char *name)
{
    return owned_descriptor(openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}
