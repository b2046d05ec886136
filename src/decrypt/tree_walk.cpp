// Walk over a package's setup directory. The package is uploaded content and the tool runs as
// root, so the walk stays inside the tree, handles every file once and opens regular files only.
#include "decrypt/decrypt.h"

#include "decrypt/ramdisk_layout.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace
{

constexpr std::size_t path_buffer_size = 1024;

struct directory_close {
    void operator()(DIR *directory) const { closedir(directory); }
};
using directory_handle = std::unique_ptr<DIR, directory_close>;

struct walk_state {
    std::string resolved_root;
    std::set<std::pair<dev_t, ino_t>> visited;
    int open_flags;
    int (*handle_member)(int fd, const char *path);
};

bool is_plain_member(std::string_view name)
{
    return std::find(plain_member_names.begin(), plain_member_names.end(), name) != plain_member_names.end();
}

bool resolves_inside_root(const walk_state &state, const char *path)
{
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr)
        return false;
    const std::string_view target(resolved);
    const std::string_view root(state.resolved_root);
    if (root == "/")
        return true;
    return target == root || (target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
                              target[root.size()] == '/');
}

// What was opened is what was checked: same device and inode.
bool is_same_file(int fd, const struct stat &checked)
{
    struct stat opened {
    };
    return fstat(fd, &opened) == 0 && opened.st_dev == checked.st_dev && opened.st_ino == checked.st_ino;
}

void walk_directory(walk_state &state, int directory_fd, const char *directory_path, int depth)
{
    directory_handle directory(fdopendir(directory_fd));
    if (!directory) {
        close(directory_fd);
        std::fprintf(stderr, "Can't open %s\n", directory_path);
        return;
    }
    while (const dirent *entry = readdir(directory.get())) {
        const char *const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        char path[path_buffer_size];
        const int length = std::snprintf(path, sizeof path, "%s/%s", directory_path, name);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
            std::printf("Path too long, left alone: %s/%s\n", directory_path, name);
            continue;
        }
        struct stat st {
        };
        if (fstatat(directory_fd, name, &st, 0) != 0) {
            std::printf("Unable to stat file: %s\n", path);
            continue;
        }
        if (depth == 0 && is_plain_member(name))
            continue;
        struct stat link_st {
        };
        if (fstatat(directory_fd, name, &link_st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link_st.st_mode) &&
            !resolves_inside_root(state, path)) {
            std::printf("Link leads out of the package, left alone: %s\n", path);
            continue;
        }
        // Handled before: a second link or name of the same file, or a cycle.
        if (!state.visited.emplace(st.st_dev, st.st_ino).second)
            continue;

        if (S_ISDIR(st.st_mode)) {
            const int subdirectory_fd = openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (subdirectory_fd < 0 || !is_same_file(subdirectory_fd, st)) {
                if (subdirectory_fd >= 0)
                    close(subdirectory_fd);
                std::fprintf(stderr, "Can't open %s\n", path);
                continue;
            }
            walk_directory(state, subdirectory_fd, path, depth + 1);
        } else if (S_ISREG(st.st_mode)) {
            // O_NONBLOCK: should the entry have become a FIFO meanwhile, opening it must not hang.
            const int fd = openat(directory_fd, name, state.open_flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                std::printf("Open file fail %s (%d:%s)\n", path, error, std::strerror(error));
                continue;
            }
            if (!is_same_file(fd, st)) {
                close(fd);
                std::printf("File changed while being opened, left alone: %s\n", path);
                continue;
            }
            state.handle_member(fd, path);
        } else {
            std::printf("Not a regular file, left alone: %s\n", path);
        }
    }
}

int decrypt_member(int fd, const char *path)
{
    return decrypt_descriptor_in_place(fd, path, device_trailer_length(path));
}

} // namespace

int walk_package_tree(const char *dir, int open_flags, int (*handle_member)(int fd, const char *path))
{
    const int root_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat root_st {
    };
    if (root_fd < 0 || fstat(root_fd, &root_st) != 0) {
        if (root_fd >= 0)
            close(root_fd);
        std::fprintf(stderr, "Can't open %s\n", dir);
        return -1;
    }
    walk_state state{{}, {}, open_flags, handle_member};
    char resolved[PATH_MAX];
    state.resolved_root = realpath(dir, resolved) != nullptr ? resolved : dir;
    state.visited.emplace(root_st.st_dev, root_st.st_ino);
    walk_directory(state, root_fd, dir, 0);
    return 0;
}

int decrypt_tree(const char *dir)
{
    return walk_package_tree(dir, O_RDWR, decrypt_member);
}
