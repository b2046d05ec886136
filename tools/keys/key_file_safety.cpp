#include "keys/key_file_safety.h"

#include "files/directory_walk.h"
#include "files/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace
{

// What the scan looks for, and where it found it.
struct key_scan {
    struct stat key_status {
    };
    std::string same_file_found;
};

// The tree's own entries, links not followed: a hard link into the tree is the same file.
owned_descriptor compare_with_key(void *context, int directory_fd, const char *name, const std::string &path,
                                  std::size_t)
{
    key_scan &scan = *static_cast<key_scan *>(context);
    struct stat st {
    };
    if (fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (identity_of(st) == identity_of(scan.key_status)) {
        scan.same_file_found = path;
        return {};
    }
    if (!S_ISDIR(st.st_mode))
        return {};
    return owned_descriptor(openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool key_found(void *context)
{
    return !static_cast<key_scan *>(context)->same_file_found.empty();
}

} // namespace

int check_key_file_apart(const char *key_path, const char *setup_dir, const char *flash_image,
                         std::string &why)
{
    key_scan scan;
    if (stat(key_path, &scan.key_status) != 0 || !S_ISREG(scan.key_status.st_mode))
        return 0;
    const std::string key = real_path(key_path);
    const std::string setup = real_path(setup_dir);
    if (!key.empty() && !setup.empty() && lies_inside(setup, key)) {
        why = std::string("the key file ") + key_path + " lies inside " + setup_dir;
        return -1;
    }
    struct stat image {
    };
    if (flash_image != nullptr && stat(flash_image, &image) == 0 &&
        identity_of(image) == identity_of(scan.key_status)) {
        why = std::string("the key file ") + key_path + " is the flash image " + flash_image;
        return -1;
    }
    if (setup.empty())
        return 0;
    directory_visitor visitor;
    visitor.visit_entry = compare_with_key;
    visitor.should_stop = key_found;
    visitor.context = &scan;
    (void)walk_directory(owned_descriptor(open(setup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), setup,
                         visitor);
    if (!scan.same_file_found.empty()) {
        why = std::string("the key file ") + key_path + " is the same file as " + scan.same_file_found;
        return -1;
    }
    return 0;
}
