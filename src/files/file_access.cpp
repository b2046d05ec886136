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

std::string real_path(const char *path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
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
    return status_of(fd, &opened) == 0 && identity_of(opened) == identity_of(checked);
}

owned_descriptor reopen_for_content(int path_fd, int flags)
{
    char reopen[32];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", path_fd);
    return owned_descriptor(open(reopen, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}
