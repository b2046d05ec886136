#include "output/output_tree.h"

#include "text/package_reports.h"

#include "files/directory_walk.h"
#include "files/file_access.h"
#include "package/printed_line.h"
#include "package/reporting.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr std::size_t copy_chunk_size = 1024 * 1024;

bool stop_asked(const output_copy &copy)
{
    return copy.should_stop != nullptr && copy.should_stop(copy.stop_context);
}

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

// Reports a copy that failed, unless a stop ended it.
void copy_failed(package_run &run, output_copy &copy, const std::string &shown, int error)
{
    if (error == ESTALE)
        report(run, report_code::changed_while_read, shown.c_str());
    else if (error != ECANCELED)
        report(run, report_code::copy_failure, shown.c_str(), error);
    copy.incomplete = true;
}

// A regular file as it is: another name of its copy when it has one, else its content.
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

// A directory made for the copy: writable while it is filled, its own mode comes last.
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
        owned_descriptor below(openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
    owned_descriptor below(openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

// Any entry as it is: a directory with all it holds, a link, a file, a special file.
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

} // namespace

int start_copy(package_run &run, output_copy &copy, const char *setup_dir, const std::string &shown_root,
               const std::string &target)
{
    copy.shown_root = shown_root;
    copy.target_root = target;
    copy.source_root.reset(open(setup_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat root_st {
    };
    if (!copy.source_root.valid() || status_of(copy.source_root.get(), &root_st) != 0) {
        report(run, report_code::directory_unopened, shown_root.c_str());
        return -1;
    }
    if (mkdir(target.c_str(), 0700) != 0) {
        report(run, report_code::copy_failure, shown_root.c_str(), errno);
        return -1;
    }
    copy.copied.push_back({target, root_st});
    return 0;
}

std::string target_of(const output_copy &copy, const std::string &shown_path)
{
    return copy.target_root + shown_path.substr(copy.shown_root.size());
}

void copy_met_entry(package_run &run, output_copy &copy, const met_entry &entry)
{
    if (entry.kind == met_kind::member || stop_asked(copy))
        return;
    const std::string shown = entry.path;
    if (entry.kind == met_kind::unreadable || shown.size() <= copy.shown_root.size()) {
        copy.incomplete = true; // the walk has said why
        return;
    }
    // The entry's directory, reached below SETUP_DIR; what stands at the name is then judged
    // against what the walk met there.
    const std::string relative = shown.substr(copy.shown_root.size() + 1);
    const std::size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const owned_descriptor below(slash == std::string::npos
                                     ? -1
                                     : openat(copy.source_root.get(), relative.substr(0, slash).c_str(),
                                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int directory = slash == std::string::npos ? copy.source_root.get() : below.get();
    struct stat st {
    };
    if (directory < 0 || fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (entry.status != nullptr && identity_of(st) != identity_of(*entry.status)))
        return copy_failed(run, copy, shown, directory < 0 || errno == 0 ? ESTALE : errno);
    const std::string target = target_of(copy, shown);
    switch (entry.kind) {
    case met_kind::directory:
        (void)make_directory(run, copy, st, target, shown);
        return;
    case met_kind::second_name: {
        if (S_ISDIR(st.st_mode))
            return copy_failed(run, copy, shown, ELOOP); // a directory entered before (a bind mount)
        const auto left_out = copy.left_out_files.find(identity_of(st));
        if (left_out != copy.left_out_files.end()) {
            copy.left_out.emplace_back(shown, left_out->second);
            return;
        }
        if (link_to_copy(copy, st, target) == 0)
            return;
        // A plain member's other name, met before the member itself: copied now, linked later.
        if (run.plain_members.count(identity_of(st)) != 0)
            return copy_regular_at(run, copy, directory, name.c_str(), st, target, shown);
        copy.incomplete = true; // its first name did not come out: said there
        return;
    }
    case met_kind::plain:
        return copy_plain_at(run, copy, directory, name.c_str(), st, relative, shown);
    case met_kind::link:
    case met_kind::too_long:
    case met_kind::special:
        return copy_entry_at(run, copy, directory, name.c_str(), st, target, shown);
    case met_kind::member:
    case met_kind::unreadable:
        return;
    }
}

owned_descriptor create_copy_of(const std::string &target)
{
    return owned_descriptor(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

void keep_copy(output_copy &copy, const std::string &target, const struct stat &source)
{
    copy.copies_by_source.emplace(identity_of(source), target);
    copy.copied.push_back({target, source});
}

void drop_copy(const std::string &target)
{
    (void)unlink(target.c_str());
}

void leave_out(output_copy &copy, const std::string &shown_path, const struct stat &source,
               const std::string &why)
{
    copy.left_out_files.emplace(identity_of(source), why);
    copy.left_out.emplace_back(shown_path, why);
}

void say_left_out(const output_copy &copy, const std::string &output)
{
    for (const auto &[path, why] : copy.left_out)
        print_line(stderr, "package_tool: %s: left out of %s: %s\n", path.c_str(), output.c_str(),
                   why.c_str());
}

int link_to_copy(output_copy &copy, const struct stat &source, const std::string &target)
{
    const auto earlier = copy.copies_by_source.find(identity_of(source));
    if (earlier == copy.copies_by_source.end()) {
        errno = ENOENT;
        return -1;
    }
    return link(earlier->second.c_str(), target.c_str());
}

bool changed_since(int fd, const struct stat &before)
{
    struct stat after {
    };
    return fstat(fd, &after) != 0 || after.st_size != before.st_size ||
           after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
           after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
}

int copy_as_it_is(output_copy &copy, const owned_descriptor &input, const struct stat &source,
                  const std::string &target)
{
    if (copy_content(copy, input, source, target) != 0)
        return -1;
    keep_copy(copy, target, source);
    return 0;
}

void restore_metadata(const output_copy &copy)
{
    for (auto entry = copy.copied.rbegin(); entry + 1 < copy.copied.rend(); ++entry) {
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

void restore_root_metadata(const output_copy &copy, int directory, const char *name)
{
    if (copy.copied.empty())
        return;
    const struct stat &st = copy.copied.front().source;
    const owned_descriptor root(openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        return;
    (void)fchown(root.get(), st.st_uid, st.st_gid);
    (void)fchmod(root.get(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)futimens(root.get(), times);
}
