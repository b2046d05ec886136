/*
 * Carries an in-place replacement of the setup tree and the flash image through its steps, all
 * through the descriptors of the two directories that package_swap holds. check_swappable must
 * come first: it fills the names and opens the directories that every later step works through.
 * The new copies are written at the hidden names that name_new_copies picks, made durable by
 * sync_new_copies and exchanged in by swap_in. Then remove_old_copies or discard_new_copies clears
 * what is left beside the package. The flags tree_exchanged, tree_moved_aside and image_exchanged
 * record where each old copy stands, and old_tree_name, put_tree_back and remove_old_copies act on
 * them.
 */
#include "output/package_swap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
// Defined for system headers that lack it; where the kernel or file system does not take the flag,
// renameat2 fails with EINVAL or ENOSYS, which swap_tree and swap_image treat as the cue to fall
// back to plain renames.
#define RENAME_EXCHANGE (1 << 1)
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
// Defined for headers that lack it; is_mount_point trusts the attribute only when
// stx_attributes_mask says the kernel reported it.
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace
{

// Where the old tree stands once the swap has begun: under the new tree's name once exchanged.
const std::string &old_tree_name(const package_swap &swap)
{
    return swap.tree_exchanged ? swap.new_tree : swap.aside;
}

int refused(std::string &why, const std::string &text)
{
    // Every refusal is made before anything is written, so each message ends by pointing to
    // --output and by saying that nothing was written.
    why = text + "; --output DIR writes the new package elsewhere; nothing written";
    return -1;
}

// Whether name in directory is the root of a mount: statx says so from Linux 5.8; before, a
// device that differs from its parent's does.
bool is_mount_point(int directory, const char *name, const struct stat &st, const struct stat &parent)
{
    struct statx found {
    };
    if (statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &found) == 0 &&
        (found.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (found.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Fallback: a device that differs from the parent's marks a mount; an inode equal to the
    // parent's means the name leads back to the parent itself, as at a file system root, where ..
    // is the same directory.
    return st.st_dev != parent.st_dev || st.st_ino == parent.st_ino;
}

// The new tree back at its hidden name and the old at SETUP_DIR. 0, or -1 with errno set.
int put_tree_back(package_swap &swap)
{
    const int parent = swap.setup_parent.get();
    if (swap.tree_exchanged) {
        // A second exchange moves the new tree back to its hidden name and the old tree back to
        // SETUP_DIR in one step.
        if (renameat2(parent, swap.new_tree.c_str(), parent, swap.setup_name.c_str(), RENAME_EXCHANGE) != 0)
            return -1;
        swap.tree_exchanged = false;
    } else if (swap.tree_moved_aside) {
        // Undoes swap_tree's fallback in reverse order: the new tree goes back to its hidden name
        // first, which frees SETUP_DIR for the old tree at aside.
        if (renameat(parent, swap.setup_name.c_str(), parent, swap.new_tree.c_str()) != 0 ||
            renameat(parent, swap.aside.c_str(), parent, swap.setup_name.c_str()) != 0)
            return -1;
        swap.tree_moved_aside = false;
    }
    (void)fsync(parent);
    return 0;
}

// Exchanges the new tree with SETUP_DIR; without RENAME_EXCHANGE, SETUP_DIR is moved aside and
// the new tree moved in (a moment without SETUP_DIR). 0, or -1 with errno set and nothing moved.
int swap_tree(package_swap &swap)
{
    const int parent = swap.setup_parent.get();
    if (renameat2(parent, swap.new_tree.c_str(), parent, swap.setup_name.c_str(), RENAME_EXCHANGE) == 0) {
        swap.tree_exchanged = true;
        return 0;
    }
    // Any other failure, such as a missing entry or a denied permission, is returned as it is;
    // only ENOSYS and EINVAL mean that the exchange itself is not supported.
    if (errno != ENOSYS && errno != EINVAL)
        return -1;
    // The aside name lies beside the hidden name in the same parent, so old_tree_name and
    // remove_old_copies find the old tree there.
    swap.aside = swap.new_tree + ".old";
    if (renameat(parent, swap.setup_name.c_str(), parent, swap.aside.c_str()) != 0)
        return -1;
    if (renameat(parent, swap.new_tree.c_str(), parent, swap.setup_name.c_str()) != 0) {
        // If the new tree cannot take SETUP_DIR, the old tree is moved back; errno is saved around
        // that attempt so that the caller reports the first failure.
        const int error = errno;
        (void)renameat(parent, swap.aside.c_str(), parent, swap.setup_name.c_str());
        errno = error;
        return -1;
    }
    swap.tree_moved_aside = true;
    return 0;
}

// Exchanges the new image with FLASH_IMAGE; without RENAME_EXCHANGE, a file, it replaces it.
int swap_image(package_swap &swap)
{
    const int directory = swap.flash_directory.get();
    if (renameat2(directory, swap.new_image.c_str(), directory, swap.flash_name.c_str(), RENAME_EXCHANGE) ==
        0) {
        swap.image_exchanged = true;
        return 0;
    }
    if (errno != ENOSYS && errno != EINVAL)
        return -1;
    // A plain rename replaces FLASH_IMAGE and drops the old image at once: image_exchanged stays
    // false, so remove_old_copies has no old image to unlink.
    return renameat(directory, swap.new_image.c_str(), directory, swap.flash_name.c_str());
}

} // namespace

int check_swappable(const std::string &setup_dir, const std::string &flash_image, package_swap &swap,
                    std::string &why)
{
    // The names as given are kept only for messages; every operation afterwards goes through the
    // descriptors and the split names.
    swap.setup_shown = setup_dir;
    swap.flash_shown = flash_image;
    split_path(setup_dir, swap.setup_parent_shown, swap.setup_name);
    // The swap renames an entry of the parent, so SETUP_DIR must name a real entry and not the
    // directory itself or its parent.
    if (swap.setup_name == "." || swap.setup_name == ".." || swap.setup_name.empty())
        return refused(why, setup_dir + ": SETUP_DIR names no entry of a parent to swap it in (. or ..)");
    swap.setup_parent.reset(open(swap.setup_parent_shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {
    }, parent{};
    // The parent is stat'ed as well, because its device and inode are what the mount checks below
    // compare with.
    if (!swap.setup_parent.valid() || fstat(swap.setup_parent.get(), &parent) != 0 ||
        fstatat(swap.setup_parent.get(), swap.setup_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return refused(why, setup_dir + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return refused(why,
                       setup_dir + ": SETUP_DIR is a link: the swap would replace the link, not the tree");
    // A device that differs from the parent's is refused here already; is_mount_point then also
    // catches a mount of the same device, which statx can report.
    if (st.st_dev != parent.st_dev)
        return refused(why, setup_dir + ": SETUP_DIR is a mount point: its parent is on another file system");
    if (is_mount_point(swap.setup_parent.get(), swap.setup_name.c_str(), st, parent))
        return refused(why, setup_dir + ": SETUP_DIR is a mount point");
    // With no image given, flash_directory stays unopened, and every later step reads that as a
    // swap of the tree alone.
    if (flash_image.empty())
        return 0;
    split_path(flash_image, swap.flash_directory_shown, swap.flash_name);
    swap.flash_directory.reset(open(swap.flash_directory_shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!swap.flash_directory.valid() ||
        fstatat(swap.flash_directory.get(), swap.flash_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return refused(why, flash_image + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return refused(why, flash_image + ": FLASH_IMAGE is a link: the swap would replace the link");
    // The image's directory must stay where it is while the tree is swapped.
    const std::string setup = real_path(setup_dir.c_str());
    std::string directory;
    // Both sides are resolved, SETUP_DIR through real_path and the image's directory through its
    // opened descriptor, so links and relative paths compare alike; when either cannot be
    // resolved, the check is passed over.
    if (!setup.empty() && opened_path(swap.flash_directory.get(), directory) && lies_inside(setup, directory))
        return refused(why, flash_image + ": FLASH_IMAGE lies inside SETUP_DIR " + setup_dir);
    return 0;
}

int lock_swap(const package_swap &swap, std::string &why)
{
    // Non-blocking, so a second run fails at once instead of waiting; the lock is taken on
    // setup_parent's descriptor and lasts while that stays open.
    if (flock(swap.setup_parent.get(), LOCK_EX | LOCK_NB) == 0)
        return 0;
    const std::string parent = swap.setup_parent_shown;
    if (errno == EWOULDBLOCK)
        why = "another run is working on " + parent + " (it holds its lock); nothing written";
    else if (errno == ENOLCK)
        why = "the file system of " + parent +
              " has no locks (ENOLCK): two runs there could not be kept apart; nothing written";
    else
        why = "cannot lock " + parent + ": " + std::strerror(errno) + "; nothing written";
    return -1;
}

void name_new_copies(package_swap &swap)
{
    // The image's hidden name is the tree's with ".image" added, so both begin with the same
    // hidden prefix and name_leftovers finds either one.
    swap.new_tree = hidden_name(in_place_kind);
    if (swap.flash_directory.valid())
        swap.new_image = swap.new_tree + ".image";
}

std::string new_tree_path(const package_swap &swap)
{
    // Built from the opened directory's descriptor rather than from the name given, so the copy is
    // written in the very directory that the swap later renames within.
    return descriptor_path(swap.setup_parent.get()) + "/" + swap.new_tree;
}

std::string new_image_path(const package_swap &swap)
{
    return descriptor_path(swap.flash_directory.get()) + "/" + swap.new_image;
}

void discard_new_copies(const package_swap &swap)
{
    (void)remove_tree_at(swap.setup_parent.get(), swap.new_tree.c_str());
    if (swap.flash_directory.valid())
        (void)unlinkat(swap.flash_directory.get(), swap.new_image.c_str(), 0);
}

int sync_new_copies(const output_copy &copy, const package_swap &swap)
{
    bool unreadable = false;
    // Files first, then the directories, the deepest first (the copy lists a directory before
    // what it holds).
    for (const bool directories : {false, true})
        for (auto entry = copy.copied.rbegin(); entry != copy.copied.rend(); ++entry) {
            const mode_t mode = entry->source.st_mode;
            // Only regular files and directories are synced; links and special files are passed
            // over.
            if (S_ISDIR(mode) != directories || !(S_ISREG(mode) || S_ISDIR(mode)))
                continue;
            const owned_descriptor fd(
                open(entry->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd.valid()) {
                // Any failure other than a denied permission stops the sync, with errno set.
                if (errno != EACCES)
                    return -1;
                unreadable = true; // a mode this user cannot read: synced with its file system below
                continue;
            }
            if (fsync(fd.get()) != 0)
                return -1;
        }
    // syncfs flushes the whole file system of SETUP_DIR's parent, which covers the entries that
    // could not be opened one by one.
    if (unreadable && syncfs(swap.setup_parent.get()) != 0)
        return -1;
    // The holding directories are synced last, so that the hidden names themselves are on disk.
    if (fsync(swap.setup_parent.get()) != 0)
        return -1;
    return swap.flash_directory.valid() ? fsync(swap.flash_directory.get()) : 0;
}

swap_outcome swap_in(package_swap &swap, std::string &why)
{
    // The tree goes first: if the image then fails, only the tree has to be put back.
    if (swap_tree(swap) != 0) {
        why = "cannot swap the new tree in: " + std::string(std::strerror(errno));
        return swap_outcome::untouched;
    }
    (void)fsync(swap.setup_parent.get());
    if (!swap.flash_directory.valid())
        return swap_outcome::swapped;
    if (swap_image(swap) == 0) {
        (void)fsync(swap.flash_directory.get());
        return swap_outcome::swapped;
    }
    const int error = errno;
    why = "cannot swap the new image in: " + std::string(std::strerror(error));
    // Once the tree is put back, the package is as it was and both new copies are at their hidden
    // names again.
    if (put_tree_back(swap) == 0)
        return swap_outcome::untouched;
    // old_tree_name reads the flags as the failed put_tree_back left them, so the message names
    // where the old tree stands now.
    const std::string old_tree = joined_path(swap.setup_parent_shown, old_tree_name(swap));
    why += "; nor could the old tree be put back (" + std::string(std::strerror(errno)) +
           "): " + swap.setup_shown + " holds the new tree, the old one is " + old_tree + "; " +
           swap.flash_shown + " holds the old image, the new one is " +
           joined_path(swap.flash_directory_shown, swap.new_image);
    return swap_outcome::both_kept;
}

bool remove_old_copies(const package_swap &swap, const removal_stop &stop, std::string &left)
{
    // Only after an exchange does the old image stand at new_image; after swap_image's fallback it
    // is already gone.
    if (swap.image_exchanged)
        (void)unlinkat(swap.flash_directory.get(), swap.new_image.c_str(), 0);
    const std::string &old_tree = old_tree_name(swap);
    // remove_tree_at gives false when stop ends the removal, and the part of the old tree still
    // present is then named in left.
    if (remove_tree_at(swap.setup_parent.get(), old_tree.c_str(), stop))
        return true;
    left = joined_path(swap.setup_parent_shown, old_tree);
    return false;
}
