// The package as the camera would meet it, looked at without writing: the device's own walk
// (links add nothing, each file once under its shortest name, the plain members, the path limit
// on camera paths) with a handler that checks what the device checks before it writes, then the
// device's own hand-over rule on the record that walk left, then check and patch as the camera
// would run them.
#include "judgement/package_overview.h"

#include "judgement/overview_walk.h"
#include "judgement/script_verdict.h"

#include "files/file_access.h"
#include "package/hand_over_rule.h"
#include "package/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <numeric>
#include <string>
#include <utility>

namespace
{

void count_entries(package_overview &out)
{
    for (const overview_entry &entry : out.entries) {
        switch (entry.kind) {
        case entry_kind::member:
            ++out.members;
            out.member_bytes += entry.size;
            out.encrypted += entry.state == entry_state::encrypted ? 1 : 0;
            out.failing += entry.state == entry_state::fails ? 1 : 0;
            out.empty += entry.state == entry_state::empty ? 1 : 0;
            break;
        case entry_kind::plain:
            ++out.plain;
            break;
        case entry_kind::link:
            ++out.links;
            break;
        case entry_kind::special:
            ++out.specials;
            break;
        case entry_kind::directory:
        case entry_kind::flash_image:
            break;
        }
    }
}

std::string printed_root(const char *setup_dir)
{
    // "pkg/setup/" names its entries "pkg/setup/x", not "pkg/setup//x".
    const std::string root = without_trailing_slashes(setup_dir);
    return root == "/" ? std::string() : root;
}

// Sorts the entries by path; the entries judged by identity keep pointing at their own.
void sort_entries(overview_walk &walk)
{
    std::vector<overview_entry> &entries = walk.out.entries;
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].path < entries[b].path; });
    std::vector<std::size_t> moved_to(entries.size());
    std::vector<overview_entry> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t index : order) {
        moved_to[index] = sorted.size();
        sorted.push_back(std::move(entries[index]));
    }
    entries = std::move(sorted);
    for (auto &judged : walk.judged)
        judged.second = moved_to[judged.second];
    walk.by_path.clear();
}

// The overview's own record of what it was asked, before anything is judged.
void start_overview(const char *setup_dir, const char *flash_image, const overview_options &options,
                    package_overview &out)
{
    out = package_overview();
    out.setup_dir = setup_dir;
    out.flash_image = flash_image != nullptr ? flash_image : "";
    out.key_given = options.key != nullptr;
    out.digests = options.digests;
    out.content = options.content;
    out.flash_image_given = flash_image != nullptr;
    out.trailer_rule = options.trailer;
    // Expected, it is unknown until the image is judged; not expected, there is none.
    out.trailer = options.trailer == overview_options::trailer_rule::none ? trailer_presence::absent
                                                                          : trailer_presence::unknown;
}

// The device's walk over the setup directory, with the overview's hooks and member handler.
void walk_setup_dir(overview_walk &walk, const char *setup_dir)
{
    walk.run.hooks.context = &walk;
    walk.run.hooks.entry_met = list_met_entry;
    walk.run.hooks.report = take_walk_report;
    if (!walk.options.excludes.empty())
        walk.run.hooks.left_out = left_out_by_pattern;
    (void)walk_package_tree(walk.run, setup_dir, package_view::workstation, O_RDONLY, judge_member, &walk,
                            walk.root.c_str());
    walk.out.files = static_cast<int>(walk.judged.size());
    sort_entries(walk);
}

// The device's hand-over rule on the record the walk left, where the package could be judged.
void judge_hand_over_of(overview_walk &walk, const char *setup_dir, const char *flash_image)
{
    package_overview &out = walk.out;
    out.hand_over.judged = out.key_given || walk.plain_tree();
    if (!out.hand_over.judged) {
        out.hand_over.notes.push_back({cause_code::script_not_judged, {}, "no key given"});
        return;
    }
    package_location where;
    where.setup_dir = setup_dir;
    where.setup_dir_may_be_link = true;
    where.flash_image = flash_image;
    where.flash_image_may_be_link = walk.options.flash_image_followed;
    where.shown_setup = walk.root;
    where.shown_flash = out.flash_image;
    if (judge_hand_over(walk.run, where, out.hand_over.causes) != 0)
        throw std::bad_alloc();
    if (out.flash_trailer_differs && !names_path(out.hand_over.causes, out.flash_image))
        out.hand_over.causes.push_back(
            {cause_code::flash_image_not_decrypted, out.flash_image, out.entries.back().reason});
    say_too_large(walk);
}

int judge_tree(const char *setup_dir, const char *flash_image, const overview_options &options,
               package_overview &out)
{
    start_overview(setup_dir, flash_image, options, out);
    // A link at the setup directory's own name is the user's, and followed.
    const owned_descriptor setup_fd(open(setup_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!setup_fd.valid())
        return -1;
    overview_walk walk{options, out, {}, printed_root(setup_dir), {}, {}, {}, {}};
    walk_setup_dir(walk, setup_dir);
    if (flash_image != nullptr)
        judge_flash_image(walk, flash_image);
    judge_hand_over_of(walk, setup_dir, flash_image);
    judge_scripts({options, walk.run.plain_members, walk.root}, setup_fd.get(), out.scripts,
                  out.scripts_will_run);
    note_special_files(out);
    note_sizes(walk);
    count_entries(out);
    return 0;
}

} // namespace

int take_package_overview(const char *setup_dir, const char *flash_image, const overview_options &options,
                          package_overview &out)
{
    // Running out of memory ends the overview, never the tool: what the standard library
    // throws is caught here, where the module is entered.
    try {
        return judge_tree(setup_dir, flash_image, options, out);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}
