// The device's hand-over rule, the one judge of whether a package's scripts may run: the camera
// decides by it after its run, and the package tool's verify and info decide by the same
// function on a workstation run's record, so that the two can never disagree.
//
// The scripts run only after a clean run: every regular file with content that the walk met
// came out whole, every directory was listed, the plain-member record is whole, and check,
// patch (resolved on camera paths, links inside the setup directory followed) and the flash
// image (never through a link), where anything stands at their paths, are regular files that
// this run got out whole. The format carries no tag: this filters out what failed to decrypt;
// it does not authenticate.
#pragma once

#include "package/causes.h"
#include "package/package_run.h"

#include <string>
#include <sys/stat.h>
#include <vector>

// Where the rule looks, and how it names what it finds.
struct package_location {
    const char *setup_dir = nullptr;      // the setup directory, opened as a directory
    bool setup_dir_may_be_link = false;   // the device's must not be a link; a user's argument may
    const char *flash_image = nullptr;    // null: no flash image to judge
    bool flash_image_may_be_link = false; // the device's never is; one only read (--output) may be
    std::string shown_setup;              // how paths below the setup directory are named
    std::string shown_flash;              // how the flash image is named
};

// The device's location: /mnt/ramdisk/setup and /mnt/ramdisk/flash.bin, named so.
package_location device_location();

// What stands at the flash image's path, as the camera judges it before it decrypts it and again
// at the hand-over: never through a link (unless it may be one), a regular file only, and never a
// plain member under another name, which the run leaves as it is.
enum class flash_image_standing { absent, unseen, link, not_regular, plain_member, file };

// Looks at the flash image at path, through a link only when may_be_link, and fills st where
// anything could be looked at. absent (ENOENT) and unseen keep errno from the look.
flash_image_standing look_at_flash_image(const package_run &run, const char *path, bool may_be_link,
                                         struct stat &st);

// Fills causes with what stops the hand-over, judged on run's record: files not whole by their
// shortest name, then directories not listed, a lost name, the plain record, check and patch,
// the flash image, each group in byte order of its paths. A script or an image already named as
// a file that did not decrypt is not named twice. 0 (no cause: the hand-over runs), or -1 with
// errno ENOMEM when the judging ran out of memory: then the hand-over is refused whatever causes
// holds.
int judge_hand_over(const package_run &run, const package_location &where, std::vector<cause> &causes);

// Whether a judgement lets the hand-over run.
inline bool allows_hand_over(int judged, const std::vector<cause> &causes)
{
    return judged == 0 && causes.empty();
}
