/*
 * Two checks keep the key file out of what a command writes. check_key_file_apart compares
 * resolved paths with the setup directory and the key's identity with the flash image.
 * check_key_file_not_in looks the key's identity up among the tree's files, which also catches a
 * hard link whose path lies elsewhere.
 */
#include "keys/key_file_safety.h"

#include <sys/stat.h>

int check_key_file_apart(const char *key_path, const char *setup_dir, const char *flash_image,
                         std::string &why)
{
    struct stat key_status {
    };
    // stat follows links, so a link to the key is judged by its target. A missing key or one that
    // is not a regular file returns 0.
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
    return 0;
}

int check_key_file_not_in(const char *key_path, const std::map<file_identity, std::string> &tree_files,
                          std::string &why)
{
    struct stat key_status {
    };
    if (stat(key_path, &key_status) != 0 || !S_ISREG(key_status.st_mode))
        return 0;
    // The lookup is by identity, so the name found is the tree's path for the same file.
    const auto found = tree_files.find(identity_of(key_status));
    if (found == tree_files.end())
        return 0;
    why = std::string("the key file ") + key_path + " is the same file as " + found->second;
    return -1;
}
