// The walk over a package's setup directory, shared by the device's decryption and the package
// tool: it stays inside the tree, hands every regular file to its caller once per run, never
// through a plain member's other name, and judges what it opened, not a name looked up again.
#pragma once

#include "decrypt/file_access.h"
#include "decrypt/package_run.h"

#include <sys/stat.h>

// What a walk hands every member to, with the context its caller gave the walk.
using member_handler = int (*)(void *context, owned_descriptor fd, const char *path);

// Whose view of a package tree a walk takes. The camera's follows links inside the tree (a link
// out is reported and left alone) and takes the setup directory only as a directory of its own,
// never a link to one elsewhere. The workstation's follows no link inside the tree (every file
// inside is reached by its own name; a link in a package points into the camera, not into the
// workstation) and takes a setup directory given through a link.
enum class package_view { camera, workstation };

// Walks a package tree and hands every member to handle_member: each regular file inside the
// tree once, opened with open_flags. Anything that is not a regular file or a directory is
// reported and left alone; a handler reports its own failures. The walk records into run what
// it met, claimed and could not list, and the plain members (run.plain_record_whole). After a
// member, a run stopped by a hook ends the walk. 0 once walked, -1 when dir cannot be listed.
// Paths are printed and handed on below shown_as when given (a tree reached through a
// descriptor's /proc path, named as its user knows it), else below dir. A member path is
// judged against the device's limit as the device will print it: in the workstation's view,
// the camera's setup directory stands for the root.
int walk_package_tree(package_run &run, const char *dir, package_view view, int open_flags,
                      member_handler handle_member, void *context, const char *shown_as = nullptr);

// Looks name up in the directory root (the device's setup directory) as the walk would, links
// inside the tree followed: 1 with st filled when it is there and resolves inside, 0 when there
// is no such entry, -1 when it leads out or cannot be resolved.
int resolve_inside(const char *root, const char *name, struct stat *st);
