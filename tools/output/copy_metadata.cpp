/*
 * Gives copied entries their input's owner, mode and times after their content is in place, and
 * detects a file that changed while it was read. restore_metadata walks copy.copied backwards, so
 * entries recorded later, such as a directory's contents, are finished before that directory. It
 * skips the first entry, the root, which restore_root_metadata handles once the root has been
 * published.
 */
#include "output/copy_metadata.h"

#include "output/output_tree.h"
#include "output/status_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool changed_since(int fd, const struct stat &before)
{
    struct stat after {
    };
    // A failed fstat also counts as changed.
    return fstat(fd, &after) != 0 || after.st_size != before.st_size ||
           after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
           after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
}

void restore_metadata(const output_copy &copy)
{
    // entry + 1 < rend stops before front(), the root; with only one entry, the loop does nothing.
    for (auto entry = copy.copied.rbegin(); entry + 1 < copy.copied.rend(); ++entry) {
        const struct stat &st = entry->source;
        struct stat output {
        };
        if (lstat(entry->path.c_str(), &output) != 0)
            continue; // removed
        // Owners only where the tool may give them; a user's copy is the user's.
        (void)lchown(entry->path.c_str(), st.st_uid, st.st_gid);
        // chmod would follow a link, so a link's own mode is left as it is.
        if (!S_ISLNK(st.st_mode))
            (void)chmod(entry->path.c_str(), st.st_mode & 07777);
        // atime comes first, then mtime, as utimensat expects; AT_SYMLINK_NOFOLLOW sets a link's
        // own times.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)utimensat(AT_FDCWD, entry->path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

void restore_root_metadata(const output_copy &copy, int directory, const char *name)
{
    if (copy.copied.empty())
        return;
    const struct stat &st = copy.copied.front().source;
    const owned_descriptor root = open_directory_below(directory, name);
    if (!root.valid())
        return;
    (void)fchown(root.get(), st.st_uid, st.st_gid);
    (void)fchmod(root.get(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)futimens(root.get(), times);
}
