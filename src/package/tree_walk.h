// The walk over a package's setup directory, shared by the device's decryption and the package
// tool: it stays inside the tree, meets every file and directory once under its own path (a link
// adds nothing to it: what a link inside names is met under its own name), hands every regular
// file to its caller once per run, never through a plain member's other name, and judges what it
// opened, not a name looked up again. So what it decides never depends on the order in which a
// directory lists its entries.
#pragma once

#include "files/file_access.h"
#include "package/package_run.h"

#include <sys/stat.h>

// What a walk hands every member to, with the context its caller gave the walk.
using member_handler = int (*)(void *context, owned_descriptor fd, const char *path);

// Whose view of a package tree a walk takes. The camera's takes the setup directory only as a
// directory of its own, never a link to one elsewhere, and judges the path limit on the paths
// as they are. The workstation's takes a setup directory given through a link (the user's) and
// judges the path limit on the path the camera will have, below /mnt/ramdisk/setup.
enum class package_view { camera, workstation };

// Walks a package tree and hands every member to handle_member: each regular file inside the
// tree once, opened with open_flags. A link is resolved on camera paths (camera_links.h): one
// that stays inside is passed over in silence, one that leads out or does not resolve is
// reported. Anything else that is not a regular file or a directory is reported and left alone;
// a handler reports its own failures. The walk records into run what it met, claimed and could
// not list, and the plain members (run.plain_record_whole), and tells run's entry_met hook of
// every entry. After a member, a run stopped by a hook ends the walk. 0 once walked, -1 when
// dir cannot be listed. Paths are printed and handed on below shown_as when given (a tree
// reached through a descriptor's /proc path, named as its user knows it), else below dir.
int walk_package_tree(package_run &run, const char *dir, package_view view, int open_flags,
                      member_handler handle_member, void *context, const char *shown_as = nullptr);
