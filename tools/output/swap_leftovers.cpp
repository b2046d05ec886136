/*
 * Warns of hidden copies left behind by an in-place run that was cut short. name_leftovers lists
 * SETUP_DIR's parent and, when it is a different directory, FLASH_IMAGE's directory as well.
 * name_leftovers_in prints one warning for each entry whose name starts with the in-place hidden
 * prefix. A leftover tree is counted through walk_statuses with count_entry, and a leftover file
 * counts as one file of its own size.
 */
#include "output/swap_leftovers.h"

#include "output/package_swap.h"
#include "output/status_walk.h"

#include "files/directory_walk.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Counts what a leftover copy holds: its files and their bytes.
struct leftover_count {
    long long files = 0;
    long long bytes = 0;
};

void count_entry(void *context, const struct stat &st, const std::string &)
{
    leftover_count &count = *static_cast<leftover_count *>(context);
    // Directories are not counted as files; links and special files are counted, but add no bytes.
    if (S_ISDIR(st.st_mode))
        return;
    ++count.files;
    count.bytes += S_ISREG(st.st_mode) ? st.st_size : 0;
}

void name_leftovers_in(int directory, const std::string &shown)
{
    // The directory is reopened through "." so that the stream fdopendir takes over gets a
    // descriptor of its own, and the caller's descriptor stays open.
    const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const directory_handle entries(listing >= 0 ? fdopendir(listing) : nullptr);
    if (!entries) {
        // fdopendir failed and did not take over the descriptor, so it is closed here.
        if (listing >= 0)
            close(listing);
        return;
    }
    const std::string prefix = std::string(hidden_prefix) + in_place_kind;
    for (const dirent *entry; (entry = readdir(entries.get())) != nullptr;) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        struct stat st {
        };
        if (fstatat(directory, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        leftover_count count;
        if (S_ISDIR(st.st_mode)) {
            (void)walk_statuses(open_directory_below(directory, entry->d_name), entry->d_name, count_entry,
                                &count);
        } else {
            count.files = 1;
            count.bytes = st.st_size;
        }
        std::fprintf(stderr,
                     "package_tool: warning: %s: left by an in-place run that was cut (SIGKILL or a loss of "
                     "power): %s of %lld %s, %lld bytes, the old package's or a part of a new one; never "
                     "used: remove it once you have looked\n",
                     joined_path(shown, entry->d_name).c_str(), S_ISDIR(st.st_mode) ? "a tree" : "a file",
                     count.files, count.files == 1 ? "file" : "files", count.bytes);
    }
}

bool same_directory(int a, int b)
{
    struct stat second {
    };
    return fstat(b, &second) == 0 && is_same_file(a, second);
}

} // namespace

void name_leftovers(const package_swap &swap)
{
    name_leftovers_in(swap.setup_parent.get(), swap.setup_parent_shown);
    // When the image's directory is SETUP_DIR's parent, listing it a second time would warn of
    // every leftover twice.
    if (swap.flash_directory.valid() && !same_directory(swap.setup_parent.get(), swap.flash_directory.get()))
        name_leftovers_in(swap.flash_directory.get(), swap.flash_directory_shown);
}
