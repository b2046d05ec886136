/*
 * Copies the input tree entry by entry as the walk meets it, keeping the bookkeeping in
 * output_copy. start_copy must come first: it opens SETUP_DIR once and makes the copy's root. Each
 * met entry is then reached below that descriptor and checked against the walk's status, and it is
 * handed to the entry copiers. Members the caller transforms come back through create_copy_of,
 * then keep_copy or drop_copy, or leave_out. copies_by_source and left_out_files, keyed by file
 * identity, let a later name of the same file become a hard link or be left out too.
 */
#include "output/output_tree.h"

#include "output/entry_copies.h"

#include "files/file_access.h"
#include "package/printed_line.h"
#include "package/reporting.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Where a met entry stands in the input: its path below SETUP_DIR, its directory reached below
// SETUP_DIR's descriptor (directory < 0 when it cannot be), and its last name.
struct met_location {
    std::string relative;
    std::string name;
    // Owns the descriptor of the entry's directory so that directory stays valid while where
    // lives.
    owned_descriptor below;
    int directory = -1;
};

// Example: shown_root "S" and shown "S/a/b" give relative "a/b" and name "b", and "a" is opened
// below the source root. A top-level entry uses the source root itself and leaves below unset.
void locate_met_entry(const output_copy &copy, const std::string &shown, met_location &where)
{
    where.relative = shown.substr(copy.shown_root.size() + 1);
    const std::size_t slash = where.relative.rfind('/');
    where.name = slash == std::string::npos ? where.relative : where.relative.substr(slash + 1);
    where.below.reset(slash == std::string::npos
                          ? -1
                          : openat(copy.source_root.get(), where.relative.substr(0, slash).c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    where.directory = slash == std::string::npos ? copy.source_root.get() : where.below.get();
}

// Another name of a file met before: left out with it, linked to its copy, or (a plain member's
// other name, met before the member itself) copied now and linked later.
void copy_second_name(package_run &run, output_copy &copy, const met_location &where, const struct stat &st,
                      const std::string &target, const std::string &shown)
{
    if (S_ISDIR(st.st_mode))
        return copy_failed(run, copy, shown, ELOOP); // a directory entered before (a bind mount)
    // The first name was left out, so this name is listed too, with the same reason.
    const auto left_out = copy.left_out_files.find(identity_of(st));
    if (left_out != copy.left_out_files.end()) {
        copy.left_out.emplace_back(shown, left_out->second);
        return;
    }
    if (link_to_copy(copy, st, target) == 0)
        return;
    // The member itself is copied later by the caller and will link to this copy through
    // copies_by_source.
    if (run.plain_members.count(identity_of(st)) != 0)
        return copy_regular_at(run, copy, where.directory, where.name.c_str(), st, target, shown);
    copy.incomplete = true; // its first name did not come out: said there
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
    // Made 0700 so the root stays private and writable while it is filled; its own mode comes with
    // the metadata.
    if (mkdir(target.c_str(), 0700) != 0) {
        report(run, report_code::copy_failure, shown_root.c_str(), errno);
        return -1;
    }
    // Pushed first, so that copied keeps the root first.
    copy.copied.push_back({target, root_st});
    return 0;
}

std::string target_of(const output_copy &copy, const std::string &shown_path)
{
    // Example: shown_root "S", target_root "T" and shown_path "S/a/b" give "T/a/b".
    return copy.target_root + shown_path.substr(copy.shown_root.size());
}

void copy_met_entry(package_run &run, output_copy &copy, const met_entry &entry)
{
    // Members belong to the caller, and after a stop nothing more is copied.
    if (entry.kind == met_kind::member || stop_asked(copy))
        return;
    const std::string shown = entry.path;
    if (entry.kind == met_kind::unreadable || shown.size() <= copy.shown_root.size()) {
        copy.incomplete = true; // the walk has said why
        return;
    }
    // What stands at the name is judged against what the walk met there.
    met_location where;
    locate_met_entry(copy, shown, where);
    struct stat st {
    };
    // The file now at the name must have the identity the walk saw there. When the name cannot be
    // reached or no errno explains the mismatch, ESTALE is reported.
    if (where.directory < 0 || fstatat(where.directory, where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (entry.status != nullptr && identity_of(st) != identity_of(*entry.status)))
        return copy_failed(run, copy, shown, where.directory < 0 || errno == 0 ? ESTALE : errno);
    const std::string target = target_of(copy, shown);
    switch (entry.kind) {
    case met_kind::directory:
        (void)make_directory(run, copy, st, target, shown);
        return;
    case met_kind::second_name:
        return copy_second_name(run, copy, where, st, target, shown);
    case met_kind::plain:
        // Passes the path below the root rather than the target, since plain entries are placed
        // from that relative path.
        return copy_plain_at(run, copy, where.directory, where.name.c_str(), st, where.relative, shown);
    case met_kind::link:
    case met_kind::too_long:
    case met_kind::special:
        return copy_entry_at(run, copy, where.directory, where.name.c_str(), st, target, shown);
    case met_kind::member:
    case met_kind::unreadable:
        return;
    }
}
owned_descriptor create_copy_of(const std::string &target)
{
    // O_EXCL makes the call fail rather than reuse a name that is already taken in the copy.
    return owned_descriptor(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

void keep_copy(output_copy &copy, const std::string &target, const struct stat &source)
{
    // Recorded twice: by identity for later hard links, and in copied for the metadata.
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
    // Keyed by identity so that copy_second_name leaves out every later name of this file.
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
        // ENOENT tells callers that no copy exists yet, as distinct from link failing.
        errno = ENOENT;
        return -1;
    }
    return link(earlier->second.c_str(), target.c_str());
}
