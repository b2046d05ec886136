// The listing of the package: every entry the device's walk meets, with its kind, size and
// what it is (members are judged by the handler after it, judged_members.cpp).
#include "judgement/overview_walk.h"

#include "judgement/file_digests.h"
#include "judgement/judged_reads.h"

#include "text/sha256_text.h"

#include "package/camera_links.h"
#include "package/tree_walk.h"

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace
{

const char *special_name(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "fifo";
    if (S_ISSOCK(mode))
        return "socket";
    return "device";
}

std::string link_reason(const camera_link_resolution &link)
{
    switch (link.outcome) {
    case camera_link_outcome::inside:
        return "leads to " + link.camera_path + " on the camera";
    case camera_link_outcome::leads_out:
        return "leads out of the package, to " + link.camera_path;
    case camera_link_outcome::broken:
    case camera_link_outcome::absent:
        break;
    }
    return "does not resolve on the camera: " + link.reason;
}

// With digests, what pins an entry that is no member (members are pinned where they are judged):
// a link's target text, a second name's judged file, any other regular file's bytes as they lie.
void pin_entry_met(overview_walk &walk, const met_entry &met, const struct stat &st, overview_entry &entry)
{
    if (S_ISLNK(st.st_mode)) {
        entry.sha256 = sha256_hex(entry.target.empty() ? link_target_at(AT_FDCWD, met.path) : entry.target);
        return;
    }
    if (!S_ISREG(st.st_mode) || met.kind == met_kind::member)
        return;
    const auto judged = walk.judged.find(identity_of(st));
    if (judged != walk.judged.end()) {
        entry.sha256 = walk.out.entries[judged->second].sha256;
        entry.plain_sha256 = walk.out.entries[judged->second].plain_sha256;
        return;
    }
    // Never through a link, never blocking: it was a regular file when it was listed.
    const owned_descriptor fd(open(met.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid() && is_same_file(fd.get(), st))
        (void)file_sha256(fd.get(), entry.sha256);
}

// A second name of a file met before: the plain member, the judged file or the directory it names.
void describe_second_name(const overview_walk &walk, const struct stat &st, overview_entry &entry)
{
    const auto first = walk.judged.find(identity_of(st));
    if (walk.run.plain_members.count(identity_of(st)) != 0) {
        entry.kind = entry_kind::plain;
        entry.state = entry_state::plain;
        entry.reason = "another name of a plain member";
    } else if (first != walk.judged.end()) {
        const overview_entry &judged = walk.out.entries[first->second];
        entry.state = judged.state;
        entry.reason = "another name of " + judged.path;
        entry.another_name = true;
    } else if (S_ISDIR(st.st_mode)) {
        entry.kind = entry_kind::directory;
        entry.reason = "entered before by another name";
    }
}

// A path too long for the camera: counted as what it is; only a regular file with content is a
// member that fails.
void describe_too_long(const overview_walk &walk, const met_entry &met, const struct stat &st,
                       overview_entry &entry)
{
    entry.kind = S_ISDIR(st.st_mode)   ? entry_kind::directory
                 : S_ISLNK(st.st_mode) ? entry_kind::link
                 : S_ISREG(st.st_mode) ? entry_kind::member
                                       : entry_kind::special;
    entry.reason = too_long_text(entry.camera_path.size());
    if (S_ISLNK(st.st_mode))
        entry.target = link_target_at(AT_FDCWD, met.path);
    if (S_ISREG(st.st_mode))
        entry.state = walk.state_if_key(st.st_size > 0 ? entry_state::fails : entry_state::empty);
}

// The entry's kind, state and reason, by what the walk took it for.
void describe_met_entry(const overview_walk &walk, const met_entry &met, const struct stat &st,
                        overview_entry &entry)
{
    switch (met.kind) {
    case met_kind::member:
        break;
    case met_kind::second_name:
        return describe_second_name(walk, st, entry);
    case met_kind::plain:
        entry.kind = entry_kind::plain;
        entry.state = entry_state::plain;
        break;
    case met_kind::link:
        entry.kind = entry_kind::link;
        entry.target = link_target_at(AT_FDCWD, met.path);
        entry.reason = met.link != nullptr ? link_reason(*met.link) : "a plain member's name: never followed";
        break;
    case met_kind::special:
        entry.kind = entry_kind::special;
        entry.reason = special_name(st.st_mode);
        break;
    case met_kind::directory:
        entry.kind = entry_kind::directory;
        break;
    case met_kind::too_long:
        return describe_too_long(walk, met, st, entry);
    case met_kind::unreadable:
        entry.state = walk.state_if_key(entry_state::fails);
        break;
    }
}

} // namespace

void list_met_entry(void *context, const met_entry &met)
{
    overview_walk &walk = *static_cast<overview_walk *>(context);
    overview_entry entry;
    entry.path = met.path;
    entry.camera_path =
        std::string(setup_directory_path).append(std::string_view(met.path).substr(walk.root.size()));
    struct stat st {
    };
    if (met.status != nullptr)
        st = *met.status;
    else if (lstat(met.path, &st) != 0)
        st.st_mode = 0;
    entry.size = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? st.st_size : 0;
    describe_met_entry(walk, met, st, entry);
    entry.mode = static_cast<unsigned>(st.st_mode & 07777);
    if (walk.options.digests && st.st_mode != 0)
        pin_entry_met(walk, met, st, entry);
    if (st.st_mode != 0)
        walk.out.names_by_identity.emplace(identity_of(st), entry.path);
    if (S_ISREG(st.st_mode))
        walk.file_sizes[identity_of(st)] = st.st_size;
    walk.by_path[entry.path] = walk.out.entries.size();
    walk.out.entries.push_back(std::move(entry));
}
