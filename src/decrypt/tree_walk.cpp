// Walk over a package's setup directory. The package is uploaded content and the tool runs as
// root, so the walk stays inside the tree, handles every file once per run, never touches a
// plain member through another name and opens regular files only. Whether something lies
// inside is judged on what was opened, never on a path string looked up again.
#include "decrypt/decrypt.h"

#include "decrypt/handled_files.h"
#include "decrypt/ramdisk_layout.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

namespace
{

constexpr std::size_t path_buffer_size = 1024;

struct directory_close {
    void operator()(DIR *directory) const { closedir(directory); }
};
using directory_handle = std::unique_ptr<DIR, directory_close>;

// Scoped owner of a descriptor.
struct descriptor {
    int fd;
    explicit descriptor(int opened) : fd(opened) {}
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    ~descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    int release()
    {
        const int owned = fd;
        fd = -1;
        return owned;
    }
};

struct walk_state {
    std::string root; // the root as the kernel names what was opened
    int open_flags;
    int (*handle_member)(int fd, const char *path);
};

bool is_plain_member(std::string_view name)
{
    return std::find(plain_member_names.begin(), plain_member_names.end(), name) != plain_member_names.end();
}

// The path of what fd refers to, as the kernel resolved it when it was opened.
bool opened_path(int fd, std::string &path)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return false;
    path.assign(target, static_cast<std::size_t>(length));
    return true;
}

bool lies_inside(std::string_view root, std::string_view path)
{
    if (root == "/")
        return !path.empty() && path[0] == '/';
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

bool is_same_file(int fd, const struct stat &checked)
{
    struct stat opened {
    };
    return fstat(fd, &opened) == 0 && opened.st_dev == checked.st_dev && opened.st_ino == checked.st_ino;
}

void report_left_alone(const char *format, const char *path)
{
    std::printf(format, path);
    ++failed_files;
}

void report_open_failure(const char *path)
{
    const int error = errno;
    std::printf("Open file fail %s (%d:%s)\n", path, error, std::strerror(error));
    ++failed_files;
}

int report_directory_unopened(const char *path)
{
    std::fprintf(stderr, "Can't open %s\n", path);
    ++failed_files;
    return -1;
}

// Everything under the install directory is plain: record it all, links not followed.
void record_plain_subtree(int directory_fd)
{
    directory_handle directory(fdopendir(directory_fd));
    if (!directory) {
        close(directory_fd);
        return;
    }
    while (const dirent *entry = readdir(directory.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {
        };
        if (fstatat(dirfd(directory.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const int recorded = record_plain_member(st);
        if (recorded < 0)
            throw std::bad_alloc();
        // Each directory is entered once: a bind mount could make a loop.
        if (S_ISDIR(st.st_mode) && recorded == 1) {
            const int subdirectory_fd = openat(dirfd(directory.get()), entry->d_name,
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (subdirectory_fd >= 0)
                record_plain_subtree(subdirectory_fd);
        }
    }
}

// The plain members directly under the root, as their names resolve, and everything under the
// install directory when that lies inside.
void record_plain_members(int root_fd, const std::string &root)
{
    for (const std::string_view name : plain_member_names) {
        const std::string member(name);
        struct stat st {
        };
        if (fstatat(root_fd, member.c_str(), &st, 0) != 0)
            continue;
        if (record_plain_member(st) < 0)
            throw std::bad_alloc();
        if (S_ISDIR(st.st_mode)) {
            descriptor directory(openat(root_fd, member.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            std::string where;
            if (directory.fd >= 0 && is_same_file(directory.fd, st) && opened_path(directory.fd, where) &&
                lies_inside(root, where))
                record_plain_subtree(directory.release());
        }
    }
}

int walk_directory(walk_state &state, int directory_fd, const char *directory_path, int depth);

// One entry of a directory: opened without touching its content (O_PATH, following a link),
// then judged on what was opened.
void walk_entry(walk_state &state, int directory_fd, const char *name, const char *path, int depth)
{
    struct stat st {
    };
    if (fstatat(directory_fd, name, &st, 0) != 0) {
        report_left_alone("Unable to stat file: %s\n", path);
        return;
    }
    if (depth == 0 && is_plain_member(name))
        return;

    descriptor target(openat(directory_fd, name, O_PATH | O_CLOEXEC));
    if (target.fd < 0) {
        if (S_ISDIR(st.st_mode))
            report_directory_unopened(path);
        else
            report_open_failure(path);
        return;
    }
    if (!is_same_file(target.fd, st)) {
        if (S_ISDIR(st.st_mode))
            report_directory_unopened(path);
        else
            report_left_alone("File changed while being opened, left alone: %s\n", path);
        return;
    }
    std::string where;
    if (!opened_path(target.fd, where) || !lies_inside(state.root, where)) {
        report_left_alone("Link leads out of the package, left alone: %s\n", path);
        return;
    }
    const int claimed = claim_file(st);
    if (claimed < 0)
        throw std::bad_alloc();
    // Handled before under another name (a second link, a cycle), or a plain member.
    if (claimed == 0)
        return;

    if (S_ISDIR(st.st_mode)) {
        const int subdirectory_fd = openat(target.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (subdirectory_fd < 0) {
            report_directory_unopened(path);
            return;
        }
        (void)walk_directory(state, subdirectory_fd, path, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
        // Reopening through the descriptor opens exactly the file that was judged.
        char reopen[32];
        std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", target.fd);
        // O_NONBLOCK, O_NOCTTY: whatever it is, opening it must neither hang nor take a terminal.
        const int fd = open(reopen, state.open_flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            report_open_failure(path);
            return;
        }
        if (state.handle_member(fd, path) != 0)
            ++failed_files;
    } else {
        report_left_alone("Not a regular file, left alone: %s\n", path);
    }
}

// -1 when the directory cannot be listed; what happens to its entries is not passed up.
int walk_directory(walk_state &state, int directory_fd, const char *directory_path, int depth)
{
    directory_handle directory(fdopendir(directory_fd));
    if (!directory) {
        close(directory_fd);
        return report_directory_unopened(directory_path);
    }
    while (const dirent *entry = readdir(directory.get())) {
        const char *const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        char path[path_buffer_size];
        const int length = std::snprintf(path, sizeof path, "%s/%s", directory_path, name);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
            std::printf("Path too long, left alone: %s/%s\n", directory_path, name);
            ++failed_files;
            continue;
        }
        walk_entry(state, directory_fd, name, path, depth);
    }
    return 0;
}

int decrypt_member(int fd, const char *path)
{
    return decrypt_descriptor_in_place(fd, path, device_trailer_length(path));
}

} // namespace

int walk_package_tree(const char *dir, bool root_may_be_link, int open_flags,
                      int (*handle_member)(int fd, const char *path))
{
    forget_handled_files();
    // The device's setup directory must itself be a directory, not a link to one elsewhere.
    descriptor root(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root_may_be_link ? 0 : O_NOFOLLOW)));
    struct stat root_st {
    };
    walk_state state{{}, open_flags, handle_member};
    if (root.fd < 0 || fstat(root.fd, &root_st) != 0 || !opened_path(root.fd, state.root))
        return report_directory_unopened(dir);
    // Running out of memory in the walk's containers ends the walk, never the run.
    try {
        if (claim_file(root_st) < 0)
            throw std::bad_alloc();
        record_plain_members(root.fd, state.root);
        return walk_directory(state, root.release(), dir, 0);
    } catch (const std::bad_alloc &) {
        std::printf("Out of memory, walk of %s ends\n", dir);
        ++failed_files;
        return -1;
    }
}

int decrypt_tree(const char *dir)
{
    return walk_package_tree(dir, false, O_RDWR, decrypt_member);
}
