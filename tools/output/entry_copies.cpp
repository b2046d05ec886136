#include "output/entry_copies.h"

#include "output/status_walk.h"

#include "files/directory_walk.h"
#include "files/file_access.h"
#include "package/reporting.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr std::size_t copy_chunk_size = 1024 * 1024;

// Copies the content of the open regular file input (whose status was st) into a new target,
// checking for a stop between chunks. 0, or -1 with errno set (ECANCELED: stopped) and nothing
// left at target.
int copy_content(const output_copy &copy, const owned_descriptor &input, const struct stat &st,
                 const std::string &target)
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
    const owned_descriptor output = create_copy_of(target);
    if (!output.valid())
        return -1;
    std::vector<char> buffer(copy_chunk_size);
    int error = 0;
    while (error == 0) {
        if (stop_asked(copy)) {
            error = ECANCELED;
            break;
        }
        const ssize_t got = read(input.get(), buffer.data(), buffer.size());
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        if (write_all(output.get(), buffer.data(), static_cast<std::size_t>(got)) != 0)
            error = errno;
    }
    // Read whole, but read while it changed: its copy would be neither the old file nor the new.
    if (error == 0 && changed_since(input.get(), st))
        error = ESTALE;
    if (error == 0)
        return 0;
    drop_copy(target);
    errno = error;
    return -1;
}

void copy_link_at(package_run &run, output_copy &copy, int directory_fd, const char *name,
                  const struct stat &st, const std::string &target, const std::string &shown)
{
    std::vector<char> content(static_cast<std::size_t>(st.st_size) + 2);
    const ssize_t length = readlinkat(directory_fd, name, content.data(), content.size());
    if (length < 0 || static_cast<std::size_t>(length) >= content.size())
        return copy_failed(run, copy, shown, length < 0 ? errno : ESTALE);
    content[static_cast<std::size_t>(length)] = '\0';
    if (symlink(content.data(), target.c_str()) != 0)
        return copy_failed(run, copy, shown, errno);
    copy.copied.push_back({target, st});
}

// A FIFO or a device node, made again with its type and device numbers (a socket cannot be:
// the command refuses a tree with one before writing). Its mode comes last.
void copy_special_at(package_run &run, output_copy &copy, const struct stat &st, const std::string &target,
                     const std::string &shown)
{
    if (mknod(target.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0)
        return copy_failed(run, copy, shown, errno);
    copy.copied.push_back({target, st});
}

// A tree the package walk does not enter (install/, a directory too deep for the camera),
// copied as it is.
struct subtree_walk {
    package_run &run;
    output_copy &copy;
    std::string shown_root;
    std::string target_root;
};

owned_descriptor copy_subtree_entry(void *context, int directory_fd, const char *name,
                                    const std::string &path, std::size_t)
{
    subtree_walk &walk = *static_cast<subtree_walk *>(context);
    const std::string target = walk.target_root + path.substr(walk.shown_root.size());
    struct stat st {
    };
    if (fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        report(walk.run, report_code::stat_failure, path.c_str());
        walk.copy.incomplete = true;
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        if (make_directory(walk.run, walk.copy, st, target, path) != 0)
            return {};
        owned_descriptor below = open_directory_below(directory_fd, name);
        if (!below.valid() || !is_same_file(below.get(), st)) {
            report(walk.run, report_code::directory_unopened, path.c_str());
            walk.copy.incomplete = true;
            return {};
        }
        return below;
    }
    if (S_ISLNK(st.st_mode))
        copy_link_at(walk.run, walk.copy, directory_fd, name, st, target, path);
    else if (S_ISREG(st.st_mode))
        copy_regular_at(walk.run, walk.copy, directory_fd, name, st, target, path);
    else
        copy_special_at(walk.run, walk.copy, st, target, path);
    return {};
}

void subtree_unlisted(void *context, const std::string &path)
{
    subtree_walk &walk = *static_cast<subtree_walk *>(context);
    report(walk.run, report_code::directory_unopened, path.c_str());
    walk.copy.incomplete = true;
}

bool subtree_stops(void *context)
{
    return stop_asked(static_cast<subtree_walk *>(context)->copy);
}

void copy_subtree_at(package_run &run, output_copy &copy, int directory_fd, const char *name,
                     const struct stat &st, const std::string &target, const std::string &shown)
{
    if (make_directory(run, copy, st, target, shown) != 0)
        return;
    owned_descriptor below = open_directory_below(directory_fd, name);
    if (!below.valid() || !is_same_file(below.get(), st)) {
        report(run, report_code::directory_unopened, shown.c_str());
        copy.incomplete = true;
        return;
    }
    subtree_walk walk{run, copy, shown, target};
    directory_visitor visitor;
    visitor.visit_entry = copy_subtree_entry;
    visitor.directory_unlisted = subtree_unlisted;
    visitor.should_stop = subtree_stops;
    visitor.context = &walk;
    (void)walk_directory(std::move(below), shown, visitor);
}

} // namespace

bool stop_asked(const output_copy &copy)
{
    return copy.should_stop != nullptr && copy.should_stop(copy.stop_context);
}

void copy_failed(package_run &run, output_copy &copy, const std::string &shown, int error)
{
    if (error == ESTALE)
        report(run, report_code::changed_while_read, shown.c_str());
    else if (error != ECANCELED)
        report(run, report_code::copy_failure, shown.c_str(), error);
    copy.incomplete = true;
}

void copy_regular_at(package_run &run, output_copy &copy, int directory_fd, const char *name,
                     const struct stat &st, const std::string &target, const std::string &shown)
{
    if (link_to_copy(copy, st, target) == 0)
        return;
    // Never through a link, never blocking: the entry was a regular file when it was listed.
    const owned_descriptor input(
        openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (copy_as_it_is(copy, input, st, target) != 0)
        copy_failed(run, copy, shown, errno);
}

int make_directory(package_run &run, output_copy &copy, const struct stat &st, const std::string &target,
                   const std::string &shown)
{
    if (mkdir(target.c_str(), 0700) != 0) {
        copy_failed(run, copy, shown, errno);
        return -1;
    }
    copy.copied.push_back({target, st});
    return 0;
}

void copy_entry_at(package_run &run, output_copy &copy, int directory_fd, const char *name,
                   const struct stat &st, const std::string &target, const std::string &shown)
{
    if (S_ISDIR(st.st_mode))
        copy_subtree_at(run, copy, directory_fd, name, st, target, shown);
    else if (S_ISLNK(st.st_mode))
        copy_link_at(run, copy, directory_fd, name, st, target, shown);
    else if (S_ISREG(st.st_mode))
        copy_regular_at(run, copy, directory_fd, name, st, target, shown);
    else
        copy_special_at(run, copy, st, target, shown);
}

// A plain member, or what a plain directory holds: the record of the plain members meets what
// install/ holds before the walk meets install/ itself, so the directories on the way are made
// as needed, each given its metadata when it is met.
void copy_plain_at(package_run &run, output_copy &copy, int directory_fd, const char *name,
                   const struct stat &st, const std::string &relative, const std::string &shown)
{
    for (std::size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1))
        if (mkdir((copy.target_root + "/" + relative.substr(0, slash)).c_str(), 0700) != 0 && errno != EEXIST)
            return copy_failed(run, copy, shown, errno);
    const std::string target = copy.target_root + "/" + relative;
    if (S_ISDIR(st.st_mode)) {
        if (mkdir(target.c_str(), 0700) != 0 && errno != EEXIST)
            return copy_failed(run, copy, shown, errno);
        copy.copied.push_back({target, st});
        return;
    }
    copy_entry_at(run, copy, directory_fd, name, st, target, shown);
}

int copy_as_it_is(output_copy &copy, const owned_descriptor &input, const struct stat &source,
                  const std::string &target)
{
    if (copy_content(copy, input, source, target) != 0)
        return -1;
    keep_copy(copy, target, source);
    return 0;
}
