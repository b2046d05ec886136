/*
 * Applies the hand-over rule to a run's record. judge_hand_over lists, in this order, met files
 * that did not come out whole, unlisted directories, a lost name, an incomplete plain record, then
 * faults of the scripts and of the flash image. Scripts are resolved on camera paths through a
 * descriptor of the setup directory, while the flash image is looked at by its path with stat or
 * lstat. Any allocation failure becomes -1 with ENOMEM, and the caller then refuses the hand-over.
 */
#include "package/hand_over_rule.h"

#include "package/camera_links.h"
#include "package/handled_files.h"
#include "package/ramdisk_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

namespace
{

// Why check or patch, where it resolves, is no file this run got out whole; "" when it is one.
std::string script_fault(const package_run &run, camera_link_outcome outcome,
                         const camera_link_resolution &resolution)
{
    // Nothing standing at the script's path is no fault here. leads_out and broken carry where and
    // why the resolution stopped.
    switch (outcome) {
    case camera_link_outcome::absent:
        return {};
    case camera_link_outcome::leads_out:
        return "leads out of the package, to " + resolution.camera_path;
    case camera_link_outcome::broken:
        return "does not resolve on the camera: " + resolution.reason;
    case camera_link_outcome::inside:
        break;
    }
    const struct stat &st = resolution.status;
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    // Checked before wholeness, and judged by identity: a plain member under any name is refused,
    // whatever came_out_whole holds.
    if (run.plain_members.count(identity_of(st)) != 0)
        return "a plain member, never decrypted";
    if (!is_whole_file(run, st))
        return st.st_size == 0 ? "empty: never decrypted" : "not decrypted whole";
    return {};
}

// The flash image, judged by the camera's rule: "" when nothing stands there or it came out whole.
std::string flash_image_fault(const package_run &run, const char *path, bool may_be_link)
{
    struct stat st {
    };
    switch (look_at_flash_image(run, path, may_be_link, st)) {
    case flash_image_standing::absent:
        return {};
    case flash_image_standing::unseen:
        // look_at_flash_image keeps errno from its failed stat or lstat, and that value is read
        // here.
        return std::string("cannot be looked at: ") + std::strerror(errno);
    case flash_image_standing::link:
        return "a link";
    case flash_image_standing::not_regular:
        return "not a regular file";
    case flash_image_standing::plain_member:
        return "another name of a plain member";
    case flash_image_standing::file:
        break;
    }
    return is_whole_file(run, st) ? std::string() : "not decrypted whole";
}

void judge_scripts(const package_run &run, const package_location &where, std::vector<cause> &causes)
{
    // The setup directory's own path is followed through a link only when setup_dir_may_be_link is
    // set.
    const owned_descriptor setup(open(where.setup_dir, O_PATH | O_DIRECTORY | O_CLOEXEC |
                                                           (where.setup_dir_may_be_link ? 0 : O_NOFOLLOW)));
    // No setup directory: the hand-over shell reports the missing scripts.
    if (!setup.valid() && errno == ENOENT)
        return;
    for (const char *const script : hand_over_scripts) {
        const std::string path = where.shown_setup + "/" + script;
        std::string fault;
        // A setup directory that exists but cannot be opened gives every script a fault that
        // carries the open's error.
        if (!setup.valid()) {
            fault = std::string("the setup directory cannot be opened: ") + std::strerror(errno);
        } else {
            camera_link_resolution resolution;
            fault = script_fault(run, resolve_camera_entry_at(setup.get(), script, resolution), resolution);
        }
        // Skipped when causes already name this path, for example as a member_not_decrypted entry,
        // so that one file is named once.
        if (!fault.empty() && !names_path(causes, path))
            causes.push_back({cause_code::script_not_decrypted, path, fault});
    }
}

bool by_path(const cause &a, const cause &b)
{
    // Byte order of the paths, as std::string's operator< compares them. It is used only to sort
    // the member_not_decrypted group.
    return a.path < b.path;
}

} // namespace

// Only the paths are set. Both may_be_link flags stay false, so the setup directory is opened with
// O_NOFOLLOW and the flash image is looked at with lstat.
package_location device_location()
{
    package_location where;
    where.setup_dir = setup_directory_path;
    where.flash_image = flash_image_path;
    where.shown_setup = setup_directory_path;
    where.shown_flash = flash_image_path;
    return where;
}

flash_image_standing look_at_flash_image(const package_run &run, const char *path, bool may_be_link,
                                         struct stat &st)
{
    // stat follows a link to its target, while lstat reports the link itself, which is then
    // classed as link. ENOENT means absent; any other failure means unseen.
    if ((may_be_link ? stat(path, &st) : lstat(path, &st)) != 0)
        return errno == ENOENT ? flash_image_standing::absent : flash_image_standing::unseen;
    if (S_ISLNK(st.st_mode))
        return flash_image_standing::link;
    if (!S_ISREG(st.st_mode))
        return flash_image_standing::not_regular;
    // Compared by identity, so a hard link to a plain member is caught whatever its name.
    if (run.plain_members.count(identity_of(st)) != 0)
        return flash_image_standing::plain_member;
    return flash_image_standing::file;
}

int judge_hand_over(const package_run &run, const package_location &where, std::vector<cause> &causes)
{
    // Emptied first, so a caller that reuses the vector never sees entries from an earlier
    // judgement.
    causes.clear();
    try {
        // Every met identity missing from came_out_whole is a fault. This group alone is sorted,
        // so its order does not depend on the container's order.
        for (const auto &[identity, path] : run.met_files)
            if (run.came_out_whole.count(identity) == 0)
                causes.push_back({cause_code::member_not_decrypted, path, "not decrypted whole"});
        std::sort(causes.begin(), causes.end(), by_path);
        for (const std::string &path : run.unlisted_directories)
            causes.push_back(
                {cause_code::directory_not_listed, path, "not listed whole: what it holds was never seen"});
        if (run.names_lost)
            causes.push_back({cause_code::name_lost, {}, "a record could not grow"});
        if (!run.plain_record_whole)
            causes.push_back(
                {cause_code::plain_record_incomplete, where.shown_setup, "plain members not all recorded"});
        // The scripts come after the file causes, so names_path can skip a script that is already
        // listed above.
        judge_scripts(run, where, causes);
        // A null flash_image means no image is judged at all.
        if (where.flash_image != nullptr) {
            const std::string fault =
                flash_image_fault(run, where.flash_image, where.flash_image_may_be_link);
            if (!fault.empty() && !names_path(causes, where.shown_flash))
                causes.push_back({cause_code::flash_image_not_decrypted, where.shown_flash, fault});
        }
    } catch (const std::bad_alloc &) {
        // causes may hold only part of the list here, so -1 tells the caller to refuse whatever it
        // holds.
        errno = ENOMEM;
        return -1;
    }
    return 0;
}
