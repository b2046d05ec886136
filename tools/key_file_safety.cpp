#include "key_file_safety.h"

#include "decrypt/file_access.h"

#include <climits>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>

namespace
{

constexpr int scan_descriptors = 32;

// nftw hands its callback nothing of ours: the key's identity and what was found stay here.
struct stat key_status {
};
std::string same_file_found;

int compare_with_key(const char *path, const struct stat *st, int, FTW *)
{
    if (identity_of(*st) == identity_of(key_status)) {
        same_file_found = path;
        return 1;
    }
    return 0;
}

std::string real_path(const char *path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
}

} // namespace

int check_key_file_apart(const char *key_path, const char *setup_dir, const char *flash_image,
                         std::string &why)
{
    if (stat(key_path, &key_status) != 0 || !S_ISREG(key_status.st_mode))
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
        identity_of(image) == identity_of(key_status)) {
        why = std::string("the key file ") + key_path + " is the flash image " + flash_image;
        return -1;
    }
    same_file_found.clear();
    // The tree's own entries, links not followed: a hard link into the tree is the same file.
    if (!setup.empty() && nftw(setup.c_str(), compare_with_key, scan_descriptors, FTW_PHYS) == 1) {
        why = std::string("the key file ") + key_path + " is the same file as " + same_file_found;
        return -1;
    }
    return 0;
}
