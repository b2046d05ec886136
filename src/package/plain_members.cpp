#include "package/plain_members.h"

#include "files/file_access.h"
#include "package/ramdisk_layout.h"
#include "package/reporting.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{

struct directory_close {
    void operator()(DIR *directory) const { closedir(directory); }
};
using directory_handle = std::unique_ptr<DIR, directory_close>;

// The names in a directory, read through a descriptor of its own so that fd stays as it is.
// 0, or -1 with errno set.
int list_names(int fd, std::vector<std::string> &names)
{
    const int listing_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0)
        return -1;
    directory_handle listing(fdopendir(listing_fd));
    if (!listing) {
        const int error = errno;
        close(listing_fd);
        errno = error;
        return -1;
    }
    for (;;) {
        errno = 0;
        const dirent *const entry = readdir(listing.get());
        if (entry == nullptr)
            return errno == 0 ? 0 : -1;
        if (!is_dot_or_dot_dot(entry->d_name))
            names.emplace_back(entry->d_name);
    }
}

// One directory of the plain subtree: its names, the next one to look at, and who it is.
struct plain_level {
    std::vector<std::string> names;
    std::size_t next = 0;
    struct stat st {
    };
    std::size_t path_length = 0;
};

// Everything under the install directory is plain: record it all, links not followed. Two
// descriptors at most whatever the depth: a level's names are read before it is left, and the
// way back up is "..", checked against the directory it must be. Incomplete is reported; out of
// memory is the caller's to report.
enum class plain_record { whole, incomplete, out_of_memory };

plain_record record_plain_subtree(package_run &run, owned_descriptor current, const struct stat &top,
                                  std::string path)
{
    std::vector<plain_level> levels(1);
    levels.back().st = top;
    levels.back().path_length = path.size();
    int error = list_names(current.get(), levels.back().names) == 0 ? 0 : errno;
    while (error == 0 && !levels.empty()) {
        plain_level &level = levels.back();
        path.resize(level.path_length);
        if (level.next == level.names.size()) {
            levels.pop_back();
            if (levels.empty())
                break;
            owned_descriptor parent(openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!parent.valid())
                error = errno;
            else if (!is_same_file(parent.get(), levels.back().st))
                error = ESTALE; // moved meanwhile: ".." is not where we came from
            current = std::move(parent);
            continue;
        }
        const std::string &name = level.names[level.next++];
        path += '/';
        path += name;
        struct stat st {
        };
        if (fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) // gone meanwhile: nothing left to protect
                error = errno;
            continue;
        }
        const identity_record recorded = record_plain_member(run, st);
        if (recorded == identity_record::out_of_memory)
            return plain_record::out_of_memory;
        if (run.hooks.entry_met != nullptr)
            run.hooks.entry_met(run.hooks.context, met_entry{path.c_str(), met_kind::plain, &st, nullptr});
        // Each directory is entered once: a bind mount could make a loop.
        if (!S_ISDIR(st.st_mode) || recorded == identity_record::present)
            continue;
        owned_descriptor child(
            openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) {
            error = errno;
            continue;
        }
        if (!is_same_file(child.get(), st)) {
            error = ESTALE;
            continue;
        }
        plain_level below;
        below.st = st;
        below.path_length = path.size();
        error = list_names(child.get(), below.names) == 0 ? 0 : errno;
        current = std::move(child);
        levels.push_back(std::move(below));
    }
    if (error == 0)
        return plain_record::whole;
    report(run, report_code::plain_members_incomplete, path.c_str(), error);
    return plain_record::incomplete;
}

} // namespace

bool is_plain_member(std::string_view name)
{
    return std::find(plain_member_names.begin(), plain_member_names.end(), name) != plain_member_names.end();
}

identity_record record_plain_member(package_run &run, const struct stat &st)
{
    try {
        return run.plain_members.insert(identity_of(st)).second ? identity_record::added
                                                                : identity_record::present;
    } catch (const std::bad_alloc &) {
        return identity_record::out_of_memory;
    }
}

// By their own names only: the walk skips a link at a plain member's name, but what it leads to
// is no plain member and is judged where the walk meets it.
int record_plain_members(package_run &run, int root_fd, const char *dir)
{
    for (const std::string_view name : plain_member_names) {
        const std::string member(name);
        struct stat st {
        };
        if (fstatat(root_fd, member.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
            continue;
        if (record_plain_member(run, st) == identity_record::out_of_memory) {
            errno = ENOMEM;
            return -1;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        const std::string path = std::string(dir) + "/" + member;
        owned_descriptor directory(
            openat(root_fd, member.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory.valid() || !is_same_file(directory.get(), st)) {
            report(run, report_code::plain_members_incomplete, path.c_str(),
                   directory.valid() ? ESTALE : errno);
            run.plain_record_whole = false;
            continue;
        }
        const plain_record recorded = record_plain_subtree(run, std::move(directory), st, path);
        if (recorded == plain_record::out_of_memory) {
            errno = ENOMEM;
            return -1;
        }
        if (recorded == plain_record::incomplete)
            run.plain_record_whole = false;
    }
    return 0;
}

bool may_be_unrecorded_plain(const package_run &run, int directory_fd, const char *name,
                             const struct stat &st)
{
    if (run.plain_record_whole)
        return false;
    struct stat own {
    };
    return fstatat(directory_fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(own.st_mode) ||
           (!S_ISDIR(st.st_mode) && st.st_nlink > 1);
}
