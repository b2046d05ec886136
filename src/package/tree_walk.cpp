// Walk over a package's setup directory. The package is uploaded content and the tool runs as
// root, so the walk stays inside the tree, follows no link, handles every file once per run,
// never touches a plain member through another name and opens regular files only. Whether
// something lies inside is judged on what was opened, never on a path string looked up again.
#include "package/tree_walk.h"

#include "files/directory_walk.h"
#include "package/camera_links.h"
#include "package/handled_files.h"
#include "package/plain_members.h"
#include "package/ramdisk_layout.h"
#include "package/reporting.h"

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

struct walk_state {
    package_run &run;
    std::string root;   // the root as the kernel names what was opened
    int root_for_links; // a descriptor of the root, where links are resolved on camera paths
    int open_flags;
    member_handler handle_member;
    void *context;
    bool out_of_memory = false; // a record could not grow: the walk ends
    // The path limit is the device's: a path counts as long as the device will print it, its
    // root as long as the camera's setup directory.
    std::size_t shown_root_length = 0;
    std::size_t judged_root_length = 0;
    bool on_camera = false; // paths out of the tree are the camera's own, and can be looked at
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

// The same for an entry whose status the walk has read and then could not open as it was: what was
// looked at counts, since the name may have been replaced meanwhile.
void note_looked_at_entry_left(package_run &run, int directory_fd, const char *name, const std::string &path,
                               const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        record_unlisted_directory(run, path);
    else if (S_ISREG(st.st_mode) && st.st_size > 0)
        record_met_file(run, st, path);
    else
        note_entry_left(run, directory_fd, name, path);
}

// Tells whoever lists the package what the walk met at path.
void note_met(const walk_state &state, const std::string &path, met_kind kind, const struct stat *st,
              const camera_link_resolution *link = nullptr)
{
    const run_hooks &hooks = state.run.hooks;
    if (hooks.entry_met != nullptr)
        hooks.entry_met(hooks.context, met_entry{path.c_str(), kind, st, link});
}

// A link adds nothing to the walk: what it names inside is met under its own name. Where it
// leads is judged on camera paths, as the device and the package tool both resolve them.
// A link at a plain member's name is passed over wherever it leads, unless it leads nowhere. On
// the camera a link out whose target does not exist leads nowhere too: its status, read through
// the link, fails first.
void judge_link(walk_state &state, int directory_fd, const char *name, const std::string &path,
                const struct stat &st, bool plain_name)
{
    camera_link_resolution resolution;
    const std::string relative = path.substr(state.shown_root_length + 1);
    camera_link_outcome outcome = resolve_camera_entry_at(state.root_for_links, relative, resolution);
    struct stat target {
    };
    if (outcome == camera_link_outcome::leads_out && state.on_camera &&
        fstatat(directory_fd, name, &target, 0) != 0)
        outcome = camera_link_outcome::broken;
    note_met(state, path, met_kind::link, &st, &resolution);
    if (outcome == camera_link_outcome::leads_out && !plain_name)
        report(state.run, report_code::link_out, path.c_str());
    else if (outcome == camera_link_outcome::broken || outcome == camera_link_outcome::absent)
        report(state.run, report_code::link_unresolved, path.c_str());
}

// One entry of a directory, looked at without following a link at its name, opened without
// touching its content (O_PATH), then judged on what was opened. Returns the directory to descend
// into, if it is one.
owned_descriptor walk_entry(walk_state &state, int directory_fd, const char *name, const std::string &path,
                            bool at_root)
{
    package_run &run = state.run;
    struct stat st {
    };
    if (fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        report(run, report_code::stat_failure, path.c_str());
        note_met(state, path, met_kind::unreadable, nullptr);
        note_entry_left(run, directory_fd, name, path);
        return {};
    }
    const bool plain_name = at_root && is_plain_member(name);
    if (S_ISLNK(st.st_mode)) {
        judge_link(state, directory_fd, name, path, st, plain_name);
        return {};
    }
    if (plain_name) {
        note_met(state, path, met_kind::plain, &st);
        return {};
    }
    if (may_be_unrecorded_plain(run, directory_fd, name, st)) {
        report(run, report_code::unsure_plain, path.c_str());
        note_met(state, path, met_kind::unreadable, &st);
        return {};
    }

    const owned_descriptor target(openat(directory_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!target.valid() || !is_same_file(target.get(), st)) {
        const int error = errno;
        if (S_ISDIR(st.st_mode))
            report(run, report_code::directory_unopened, path.c_str());
        else if (!target.valid())
            report(run, report_code::open_failure, path.c_str(), error);
        else
            report(run, report_code::changed_while_opening, path.c_str());
        note_met(state, path, met_kind::unreadable, &st);
        // What was looked at was replaced: it must still be met and decrypted by another name.
        note_looked_at_entry_left(run, directory_fd, name, path, st);
        return {};
    }
    std::string where;
    if (!opened_path(target.get(), where) || !lies_inside(state.root, where)) {
        // Moved out of the tree meanwhile.
        report(run, report_code::link_out, path.c_str());
        note_met(state, path, met_kind::unreadable, &st);
        return {};
    }
    const identity_record claimed = claim_file(run, st);
    if (claimed == identity_record::out_of_memory) {
        state.out_of_memory = true;
        return {};
    }
    // Handled before under another name (a second link), or a plain member.
    if (claimed == identity_record::present) {
        if (S_ISREG(st.st_mode) && st.st_size > 0 && run.plain_members.count(identity_of(st)) == 0)
            record_met_file(run, st, path); // its shortest name is the one reports give
        note_met(state, path, met_kind::second_name, &st);
        return {};
    }

    if (S_ISDIR(st.st_mode)) {
        note_met(state, path, met_kind::directory, &st);
        owned_descriptor subdirectory(openat(target.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!subdirectory.valid()) {
            report(run, report_code::directory_unopened, path.c_str());
            record_unlisted_directory(run, path);
        }
        return subdirectory;
    }
    if (!S_ISREG(st.st_mode)) {
        note_met(state, path, met_kind::special, &st);
        report(run, report_code::not_regular, path.c_str());
        return {};
    }
    note_met(state, path, met_kind::member, &st);
    // From here on it must come out decrypted whole, unless it is empty.
    if (st.st_size > 0)
        record_met_file(run, st, path);
    // Reopening through the descriptor opens exactly the file that was judged.
    owned_descriptor content = reopen_for_content(target.get(), state.open_flags);
    if (!content.valid()) {
        report(run, report_code::open_failure, path.c_str(), errno);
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
    const run_hooks &hooks = state.run.hooks;
    if (hooks.left_out != nullptr &&
        hooks.left_out(hooks.context, path.c_str() + std::min(path.size(), state.shown_root_length + 1)))
        return {};
    if (exceeds_path_limit(path.size() - state.shown_root_length + state.judged_root_length)) {
        report(state.run, report_code::path_too_long, path.c_str());
        note_met(state, path, met_kind::too_long, nullptr);
        note_entry_left(state.run, directory_fd, name, path);
        return {};
    }
    return walk_entry(state, directory_fd, name, path, depth == 1);
}

void package_directory_unlisted(void *context, const std::string &path)
{
    walk_state &state = *static_cast<walk_state *>(context);
    report(state.run, report_code::directory_unopened, path.c_str());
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
    report(run, report_code::walk_out_of_memory, dir);
    record_unlisted_directory(run, dir);
    return -1;
}

} // namespace

int walk_package_tree(package_run &run, const char *dir, package_view view, int open_flags,
                      member_handler handle_member, void *context, const char *shown_as)
{
    const char *const shown = shown_as != nullptr ? shown_as : dir;
    const bool root_may_be_link = view == package_view::workstation;
    // The device's setup directory must itself be a directory, not a link to one elsewhere.
    owned_descriptor root(
        open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root_may_be_link ? 0 : O_NOFOLLOW)));
    const owned_descriptor root_for_links(
        root.valid() ? openat(root.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
    struct stat root_st {
    };
    walk_state state{run, {}, root_for_links.get(), open_flags, handle_member, context};
    state.shown_root_length = std::strlen(shown);
    state.judged_root_length =
        view == package_view::camera ? state.shown_root_length : std::strlen(setup_directory_path);
    state.on_camera = view == package_view::camera;
    if (!root.valid() || !root_for_links.valid() || status_of(root.get(), &root_st) != 0 ||
        !opened_path(root.get(), state.root)) {
        // A package without a setup directory leaves the decision to the hand-over shell.
        const bool absent = !root.valid() && errno == ENOENT;
        report(run, report_code::directory_unopened, shown);
        if (!absent)
            record_unlisted_directory(run, shown);
        return -1;
    }
    // Running out of memory, in the records or the walk's own containers, ends the walk, never
    // the run. What the standard library throws is caught here, where the walk is entered.
    try {
        if (claim_file(run, root_st) == identity_record::out_of_memory ||
            record_plain_members(run, root.get(), shown) != 0)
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
