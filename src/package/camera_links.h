// Where an entry of the setup directory (check, patch, any link) leads on the camera. A link in a
// package names a camera path: links are resolved on camera paths, component by component as the
// kernel does, and only what lies under the setup directory is looked at, through its
// descriptor. The device and the package tool resolve alike, wherever the tree lies: on the
// camera the two coincide, on a workstation no link is ever followed.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

// Links the kernel follows in one resolution before it gives up with ELOOP (MAXSYMLINKS).
constexpr int camera_link_limit = 40;

enum class camera_link_outcome {
    absent,    // no such entry in the setup directory
    inside,    // resolves to something inside the setup directory
    leads_out, // resolves to a camera path outside the setup directory, which cannot be looked at here
    broken     // dangling, too many links, a non-directory in the middle, or unreadable
};

// The outcome's name, as info's JSON gives it ("absent", "inside", "leads_out", "broken").
const char *camera_link_name(camera_link_outcome outcome);

struct camera_link_resolution {
    camera_link_outcome outcome = camera_link_outcome::absent;
    // inside: the final target's camera path; leads_out: the camera path reached so far and the
    // rest still to resolve; absent and broken: the camera path where the resolution stopped.
    std::string camera_path;
    // inside: the final target relative to the setup directory ("." for the directory itself).
    std::string relative_path;
    // inside: the final target's status, not followed (the caller checks S_ISREG).
    struct stat status {
    };
    // broken: why, for people.
    std::string reason;
};

// Resolves entry_path (a path below the setup directory, such as "check" or "app/lib/x.so") as the
// camera would, starting from setup_directory, a descriptor of the setup directory (O_PATH will
// do). Fills resolution and returns its outcome. absent: the entry itself does not exist.
camera_link_outcome resolve_camera_entry_at(int setup_directory, std::string_view entry_path,
                                            camera_link_resolution &resolution);

// The same from the setup directory's path on the workstation, which is opened once (links in
// that path itself are the user's and are followed).
camera_link_outcome resolve_camera_entry(const char *setup_dir, std::string_view entry_name,
                                         camera_link_resolution &resolution);
