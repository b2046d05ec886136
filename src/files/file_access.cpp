/*
 * Implements the helpers that judge an opened descriptor rather than a name: status and identity
 * through fstatat, reopening and naming through /proc/self/fd, a resolved-path containment test
 * and a write loop that finishes or fails with errno.
 */
#include "files/file_access.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

int status_of(int fd, struct stat *st)
{
    return fstatat(fd, "", st, AT_EMPTY_PATH);
}

int write_all(int fd, const void *bytes, std::size_t length)
{
    const char *next = static_cast<const char *>(bytes);
    // Loops until every byte is out: EINTR retries, and a write that takes nothing reports ENOSPC
    // so that errno is always set on -1.
    for (std::size_t done = 0; done < length;) {
        const ssize_t put = write(fd, next + done, length - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return -1;
        }
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string without_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool opened_path(int fd, std::string &path)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(descriptor_path(fd).c_str(), target, sizeof target);
    // A link text that fills the whole buffer may have been cut short, so it fails like an error.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return false;
    path.assign(target, static_cast<std::size_t>(length));
    return true;
}

std::string real_path(const char *path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
}

bool lies_inside(std::string_view root, std::string_view path)
{
    // Root "/" holds every absolute path; otherwise the byte after the prefix must be a slash, so
    // "/a" holds "/a/b" but not "/ab".
    if (root == "/")
        return !path.empty() && path[0] == '/';
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

bool is_same_file(int fd, const struct stat &checked)
{
    struct stat opened {
    };
    return status_of(fd, &opened) == 0 && identity_of(opened) == identity_of(checked);
}

owned_descriptor reopen_for_content(int path_fd, int flags)
{
    return owned_descriptor(
        open(descriptor_path(path_fd).c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}
