#include "output/output_tree.h"

#include "text/package_reports.h"

#include "files/directory_walk.h"
#include "files/file_access.h"
#include "package/handled_files.h"
#include "package/member_files.h"
#include "package/ramdisk_layout.h"
#include "package/reporting.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr std::size_t copy_chunk_size = 1024 * 1024;

// A path of the copy as its user knows it: the output directory's name, not the descriptor the
// tool reaches it through.
std::string shown_path(const output_copy &copy, const std::string &target)
{
    return copy.shown_root + target.substr(copy.target_root.size());
}

// What the walker's visitor works with: the run that counts the reports and the copy's record.
struct copy_walk {
    package_run &run;
    output_copy &copy;
};

// Copies the content of the open regular file input (whose status was st) into a new target.
// 0, or -1 with errno set and nothing left at target.
int copy_content(const owned_descriptor &input, const struct stat &st, const std::string &target)
{
    if (!input.valid())
        return -1;
    struct stat opened {
    };
    if (fstat(input.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        identity_of(opened) != identity_of(st)) {
        errno = ESTALE;
        return -1;
    }
    const owned_descriptor output(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!output.valid())
        return -1;
    std::vector<char> buffer(copy_chunk_size);
    int error = 0;
    for (;;) {
        const ssize_t got = read(input.get(), buffer.data(), buffer.size());
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put =
                write(output.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put <= 0)
                error = put < 0 ? errno : ENOSPC;
            else
                done += put;
        }
        if (error != 0)
            break;
    }
    if (error == 0)
        return 0;
    unlink(target.c_str());
    errno = error;
    return -1;
}

int copy_regular(package_run &run, output_copy &copy, int directory_fd, const char *name,
                 const struct stat &st, const std::string &target)
{
    const auto earlier = copy.copies_by_source.find(identity_of(st));
    if (earlier != copy.copies_by_source.end()) {
        if (link(earlier->second.c_str(), target.c_str()) != 0) {
            report_copy_failure(run, shown_path(copy, target).c_str(), errno);
            return -1;
        }
    } else {
        // Never through a link, never blocking: the entry was a regular file when it was listed.
        const owned_descriptor input(
            openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (copy_content(input, st, target) != 0) {
            report_copy_failure(run, shown_path(copy, target).c_str(), errno);
            return -1;
        }
        if (st.st_nlink > 1)
            copy.copies_by_source.emplace(identity_of(st), target);
    }
    copy.copied.push_back({target, st});
    return 0;
}

int copy_link(package_run &run, output_copy &copy, int directory_fd, const char *name, const struct stat &st,
              const std::string &target)
{
    std::vector<char> content(static_cast<std::size_t>(st.st_size) + 2);
    const ssize_t length = readlinkat(directory_fd, name, content.data(), content.size());
    if (length < 0 || static_cast<std::size_t>(length) >= content.size()) {
        report_copy_failure(run, shown_path(copy, target).c_str(), length < 0 ? errno : ESTALE);
        return -1;
    }
    content[static_cast<std::size_t>(length)] = '\0';
    if (symlink(content.data(), target.c_str()) != 0) {
        report_copy_failure(run, shown_path(copy, target).c_str(), errno);
        return -1;
    }
    copy.copied.push_back({target, st});
    return 0;
}

// One entry of the input tree, never through a link: a directory is made and entered, a link
// copied as the link it is, a regular file copied, anything else reported and left out.
owned_descriptor copy_entry(void *context, int directory_fd, const char *name, const std::string &path,
                            std::size_t)
{
    copy_walk &walk = *static_cast<copy_walk *>(context);
    const std::string relative = path.substr(walk.copy.source_root.size() + 1);
    const std::string target = walk.copy.target_root + "/" + relative;
    struct stat st {
    };
    if (fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        report_stat_failure(walk.run, path.c_str());
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        // Writable while it is filled; its own mode comes last.
        if (mkdir(target.c_str(), 0700) != 0) {
            report_copy_failure(walk.run, shown_path(walk.copy, target).c_str(), errno);
            return {};
        }
        walk.copy.copied.push_back({target, st});
        owned_descriptor below(openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below.valid() || !is_same_file(below.get(), st)) {
            report_directory_unopened(walk.run, path.c_str());
            return {};
        }
        return below;
    }
    if (S_ISLNK(st.st_mode))
        (void)copy_link(walk.run, walk.copy, directory_fd, name, st, target);
    else if (!S_ISREG(st.st_mode))
        report_not_regular(walk.run, path.c_str());
    else
        (void)copy_regular(walk.run, walk.copy, directory_fd, name, st, target);
    return {};
}

void copy_directory_unlisted(void *context, const std::string &path)
{
    report_directory_unopened(static_cast<copy_walk *>(context)->run, path.c_str());
}

} // namespace

int copy_package_tree(package_run &run, output_copy &copy, const char *setup_dir, const std::string &target,
                      const std::string &shown_as)
{
    copy.source_root = real_path(setup_dir);
    copy.target_root = target;
    copy.shown_root = shown_as;
    owned_descriptor root(
        copy.source_root.empty() ? -1 : open(copy.source_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat root_st {
    };
    if (!root.valid() || status_of(root.get(), &root_st) != 0) {
        report_directory_unopened(run, setup_dir);
        return -1;
    }
    // Writable while it is filled; its own mode comes last.
    if (mkdir(target.c_str(), 0700) != 0) {
        report_copy_failure(run, shown_path(copy, target).c_str(), errno);
        return -1;
    }
    copy.copied.push_back({target, root_st});
    copy_walk walk{run, copy};
    directory_visitor visitor;
    visitor.visit_entry = copy_entry;
    visitor.directory_unlisted = copy_directory_unlisted;
    visitor.context = &walk;
    // A root that cannot be listed is reported by the visitor; the copy is then what it is.
    (void)walk_directory(std::move(root), copy.source_root, visitor);
    return 0;
}

int copy_flash_image(package_run &run, output_copy &copy, const char *flash_image, const std::string &target,
                     const char *shown_as)
{
    // Only read: a link at its name may be followed; never anything but a regular file.
    struct stat st {
    };
    owned_descriptor input = open_regular_file(run, flash_image, O_RDONLY, &st, link_at_name::followed);
    if (!input.valid())
        return -1;
    // In place it would be one file with that member (it has a second name): so it is here.
    const auto earlier = copy.copies_by_source.find(identity_of(st));
    if (earlier != copy.copies_by_source.end()) {
        if (link(earlier->second.c_str(), target.c_str()) == 0)
            return 0;
        report_copy_failure(run, shown_as, errno);
        return -1;
    }
    if (copy_content(input, st, target) != 0) {
        report_copy_failure(run, shown_as, errno);
        return -1;
    }
    copy.copied.push_back({target, st});
    return 0;
}

void restore_metadata(const output_copy &copy)
{
    for (auto entry = copy.copied.rbegin(); entry != copy.copied.rend(); ++entry) {
        const struct stat &st = entry->source;
        struct stat output {
        };
        if (lstat(entry->path.c_str(), &output) != 0)
            continue; // removed
        // Owners only where the tool may give them; a user's copy is the user's.
        (void)lchown(entry->path.c_str(), st.st_uid, st.st_gid);
        if (!S_ISLNK(st.st_mode))
            (void)chmod(entry->path.c_str(), st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)utimensat(AT_FDCWD, entry->path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}
