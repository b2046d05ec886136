/*
 * Estimates the room that the new copies of an in-place run need and compares it with what the
 * file systems offer. measure_tree walks SETUP_DIR through walk_statuses, and measure_entry adds
 * an inode and its blocks for each entry into tree_needs. check_room then adds the image's size
 * and tests both blocks and inodes on each file system. When the tree and the image share a
 * device, their needs are merged into one.
 */
#include "output/swap_room.h"

#include "output/package_swap.h"
#include "output/status_walk.h"

#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace
{

// What encryption may add to a file: a block of padding, and the flash image's trailer.
constexpr long long growth_per_file = 16 + 8;

struct measuring {
    tree_needs &needs;
    std::set<file_identity> files;
    long long block;
};

long long rounded_up(long long bytes, long long block)
{
    // Example: 5000 bytes plus 24 of growth, in 4096-byte blocks, is 5024 rounded up to 8192; a
    // block size of 0 or less leaves the bytes as they are.
    return block <= 0 ? bytes : (bytes + block - 1) / block * block;
}

void measure_entry(void *context, const struct stat &st, const std::string &path)
{
    measuring &m = *static_cast<measuring *>(context);
    if (S_ISREG(st.st_mode) && !m.files.insert(identity_of(st)).second)
        return; // another name of a file counted already
    ++m.needs.inodes;
    // Only the first socket met is recorded.
    if (S_ISSOCK(st.st_mode) && m.needs.socket.empty())
        m.needs.socket = path;
    if (S_ISREG(st.st_mode))
        m.needs.bytes += rounded_up(st.st_size + growth_per_file, m.block);
    else if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
        m.needs.bytes += m.block;
}

} // namespace

int measure_tree(const std::string &setup_dir, tree_needs &needs)
{
    owned_descriptor root(open(setup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statvfs room {
    };
    if (!root.valid() || fstatvfs(root.get(), &room) != 0)
        return -1;
    measuring m{needs, {}, static_cast<long long>(room.f_frsize)};
    // The root itself counts for one inode and one block, since the walk hands on only what it
    // holds.
    needs.inodes = 1;
    needs.bytes = m.block;
    return walk_statuses(std::move(root), without_trailing_slashes(setup_dir), measure_entry, &m);
}

int check_room(const package_swap &swap, const tree_needs &needs, long long image_bytes, std::string &why)
{
    struct room_need {
        int directory;
        const std::string *shown;
        long long bytes;
        long long inodes;
    };
    room_need needed[2] = {{swap.setup_parent.get(), &swap.setup_parent_shown, needs.bytes, needs.inodes},
                           {swap.flash_directory.get(), &swap.flash_directory_shown, 0, 0}};
    if (swap.flash_directory.valid()) {
        struct stat tree {
        }, image{};
        const bool one_file_system = fstat(swap.setup_parent.get(), &tree) == 0 &&
                                     fstat(swap.flash_directory.get(), &image) == 0 &&
                                     tree.st_dev == image.st_dev;
        // On one file system the image's need is added to the tree's, so both are tested against
        // the same free space; for example, a 10 MiB tree and a 5 MiB image must fit together in
        // 15 MiB plus 24 bytes.
        room_need &image_need = needed[one_file_system ? 0 : 1];
        image_need.bytes += image_bytes + growth_per_file;
        image_need.inodes += 1;
    }
    for (const room_need &need : needed) {
        struct statvfs room {
        };
        // A slot with no inodes has nothing to check: either there is no image, or the image was
        // merged into the tree's slot.
        if (need.inodes == 0 || fstatvfs(need.directory, &room) != 0)
            continue; // best effort: a later ENOSPC still leaves the package untouched
        // f_bavail counts the blocks open to an unprivileged user, in units of f_frsize.
        const long long available =
            static_cast<long long>(room.f_bavail) * static_cast<long long>(room.f_frsize);
        char text[160];
        if (available < need.bytes)
            std::snprintf(text, sizeof text, "the new copy needs %.1f MiB, %.1f MiB are available",
                          static_cast<double>(need.bytes) / 1048576.0,
                          static_cast<double>(available) / 1048576.0);
        // A file system that counts no inodes (tmpfs with nr_inodes=0) reports none in all.
        else if (room.f_files != 0 && static_cast<long long>(room.f_favail) < need.inodes)
            std::snprintf(text, sizeof text, "the new copy needs %lld inodes, %lld are available",
                          need.inodes, static_cast<long long>(room.f_favail));
        else
            continue;
        why = "no room in " + *need.shown + ": " + text + "; nothing written";
        return -1;
    }
    return 0;
}
