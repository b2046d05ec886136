// Walk over a package's setup directory. The package is uploaded content and the tool runs as
// root, so the walk stays inside the tree, handles every file once per run, never touches a
// plain member through another name and opens regular files only. Whether something lies
// inside is judged on what was opened, never on a path string looked up again.
#include "decrypt/tree_walk.h"

#include "decrypt/directory_walk.h"
#include "decrypt/handled_files.h"
#include "decrypt/plain_members.h"
#include "decrypt/ramdisk_layout.h"
#include "decrypt/reporting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

// The longest member path the walk takes, as the device's path buffers were sized.
constexpr std::size_t path_limit = 1024;

struct walk_state {
    package_run &run;
    std::string root; // the root as the kernel names what was opened
    int open_flags;
    member_handler handle_member;
    void *context;
    bool follow_links;          // the device follows links inside the tree; the workstation never does
    bool out_of_memory = false; // a record could not grow: the walk ends
    // The path limit is the device's: a path counts as long as the device will print it, its
    // root as long as the camera's setup directory.
    std::size_t shown_root_length = 0;
    std::size_t judged_root_length = 0;
};

// An entry the walk could not handle, judged by what stands at its own name: a regular file
// with content or a directory stops the hand-over; a link, a special file, an empty file or
// nothing at all does not.
void note_entry_left(package_run &run, int directory_fd, const char *name, const std::string &path)
{
    struct stat own {
    };
    if (fstatat(directory_fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            record_unlisted_directory(run, path); // unknown: may hold anything
        return;
    }
    if (S_ISDIR(own.st_mode))
        record_unlisted_directory(run, path);
    else if (S_ISREG(own.st_mode) && own.st_size > 0)
        record_met_file(run, own, path);
}

// The same for an entry whose status the walk has read, links followed, and then could not
// open as it was: what was looked at counts, since the name may have been replaced meanwhile.
void note_followed_entry_left(package_run &run, int directory_fd, const char *name, const std::string &path,
                              const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        record_unlisted_directory(run, path);
    else if (S_ISREG(st.st_mode) && st.st_size > 0)
        record_met_file(run, st, path);
    else
        note_entry_left(run, directory_fd, name, path);
}

// One entry of a directory: opened without touching its content (O_PATH, following a link),
// then judged on what was opened. Returns the directory to descend into, if it is one.
owned_descriptor walk_entry(walk_state &state, int directory_fd, const char *name, const std::string &path,
                            bool at_root)
{
    package_run &run = state.run;
    struct stat st {
    };
    const int no_follow = state.follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
    if (fstatat(directory_fd, name, &st, no_follow) != 0) {
        report_stat_failure(run, path.c_str());
        note_entry_left(run, directory_fd, name, path);
        return {};
    }
    // Every file inside is reached by its own name as well: a link is no member of its own.
    if (S_ISLNK(st.st_mode))
        return {};
    if (at_root && is_plain_member(name))
        return {};
    if (may_be_unrecorded_plain(run, directory_fd, name, st)) {
        report_unsure_plain(run, path.c_str());
        return {};
    }

    const owned_descriptor target(
        openat(directory_fd, name, O_PATH | O_CLOEXEC | (state.follow_links ? 0 : O_NOFOLLOW)));
    if (!target.valid()) {
        if (S_ISDIR(st.st_mode))
            report_directory_unopened(run, path.c_str());
        else
            report_open_failure(run, path.c_str(), errno);
        note_followed_entry_left(run, directory_fd, name, path, st);
        return {};
    }
    if (!is_same_file(target.get(), st)) {
        if (S_ISDIR(st.st_mode))
            report_directory_unopened(run, path.c_str());
        else
            report_changed_while_opening(run, path.c_str());
        // What was looked at was replaced: it must still be met and decrypted by another name.
        note_followed_entry_left(run, directory_fd, name, path, st);
        return {};
    }
    std::string where;
    if (!opened_path(target.get(), where) || !lies_inside(state.root, where)) {
        report_link_out(run, path.c_str());
        return {};
    }
    const int claimed = claim_file(run, st);
    if (claimed < 0) {
        state.out_of_memory = true;
        return {};
    }
    // Handled before under another name (a second link, a cycle), or a plain member.
    if (claimed == 0)
        return {};

    if (S_ISDIR(st.st_mode)) {
        owned_descriptor subdirectory(openat(target.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!subdirectory.valid()) {
            report_directory_unopened(run, path.c_str());
            record_unlisted_directory(run, path);
        }
        return subdirectory;
    }
    if (!S_ISREG(st.st_mode)) {
        report_not_regular(run, path.c_str());
        return {};
    }
    // From here on it must come out decrypted whole, unless it is empty.
    if (st.st_size > 0)
        record_met_file(run, st, path);
    // Reopening through the descriptor opens exactly the file that was judged.
    owned_descriptor content = reopen_for_content(target.get(), state.open_flags);
    if (!content.valid()) {
        report_open_failure(run, path.c_str(), errno);
        return {};
    }
    (void)state.handle_member(state.context, std::move(content), path.c_str());
    return {};
}

// The device's order of checks for one entry: its path's length first, then walk_entry.
owned_descriptor visit_package_entry(void *context, int directory_fd, const char *name,
                                     const std::string &path, std::size_t depth)
{
    walk_state &state = *static_cast<walk_state *>(context);
    if (path.size() - state.shown_root_length + state.judged_root_length >= path_limit) {
        const std::string directory = path.substr(0, path.size() - std::strlen(name) - 1);
        report_path_too_long(state.run, directory.c_str(), name);
        note_entry_left(state.run, directory_fd, name, path);
        return {};
    }
    return walk_entry(state, directory_fd, name, path, depth == 1);
}

void package_directory_unlisted(void *context, const std::string &path)
{
    walk_state &state = *static_cast<walk_state *>(context);
    report_directory_unopened(state.run, path.c_str());
    record_unlisted_directory(state.run, path);
}

// A run stopped by a hook starts nothing more.
bool package_walk_stops(void *context)
{
    const walk_state &state = *static_cast<const walk_state *>(context);
    return state.run.stopped || state.out_of_memory;
}

int end_walk_out_of_memory(package_run &run, const char *dir)
{
    report_walk_out_of_memory(run, dir);
    record_unlisted_directory(run, dir);
    return -1;
}

} // namespace

int walk_package_tree(package_run &run, const char *dir, package_view view, int open_flags,
                      member_handler handle_member, void *context, const char *shown_as)
{
    const char *const shown = shown_as != nullptr ? shown_as : dir;
    const bool root_may_be_link = view == package_view::workstation;
    const bool follow_links = view == package_view::camera;
    // The device's setup directory must itself be a directory, not a link to one elsewhere.
    owned_descriptor root(
        open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root_may_be_link ? 0 : O_NOFOLLOW)));
    struct stat root_st {
    };
    walk_state state{run, {}, open_flags, handle_member, context, follow_links, false};
    state.shown_root_length = std::strlen(shown);
    state.judged_root_length =
        view == package_view::camera ? state.shown_root_length : std::strlen(setup_directory_path);
    if (!root.valid() || status_of(root.get(), &root_st) != 0 || !opened_path(root.get(), state.root)) {
        // A package without a setup directory leaves the decision to the hand-over shell.
        const bool absent = !root.valid() && errno == ENOENT;
        report_directory_unopened(run, shown);
        if (!absent)
            record_unlisted_directory(run, shown);
        return -1;
    }
    // Running out of memory, in the records or the walk's own containers, ends the walk, never
    // the run. What the standard library throws is caught here, where the walk is entered.
    try {
        if (claim_file(run, root_st) < 0 || record_plain_members(run, root.get(), shown) != 0)
            return end_walk_out_of_memory(run, shown);
        directory_visitor visitor;
        visitor.visit_entry = visit_package_entry;
        visitor.directory_unlisted = package_directory_unlisted;
        visitor.should_stop = package_walk_stops;
        visitor.context = &state;
        // Depth first, in the order the directories deliver their entries; what happens below
        // is reported where it happens.
        const int result = walk_directory(std::move(root), shown, visitor);
        return state.out_of_memory ? end_walk_out_of_memory(run, shown) : result;
    } catch (const std::bad_alloc &) {
        return end_walk_out_of_memory(run, shown);
    }
}

int resolve_inside(const char *root, const char *name, struct stat *st)
{
    const owned_descriptor root_fd(open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root_fd.valid())
        return errno == ENOENT ? 0 : -1;
    std::string root_path;
    struct stat own {
    };
    if (!opened_path(root_fd.get(), root_path))
        return -1;
    if (fstatat(root_fd.get(), name, &own, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    const owned_descriptor target(openat(root_fd.get(), name, O_PATH | O_CLOEXEC));
    std::string where;
    if (!target.valid() || status_of(target.get(), st) != 0 || !opened_path(target.get(), where) ||
        !lies_inside(root_path, where))
        return -1;
    return 1;
}
