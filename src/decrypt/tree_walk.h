// The walk over a package's setup directory, shared by the device's decryption and the package
// tool: it stays inside the tree, hands every regular file to its caller once per run, never
// through a plain member's other name, and judges what it opened, not a name looked up again.
#pragma once

#include "decrypt/file_access.h"
#include "decrypt/package_run.h"

#include <sys/stat.h>

// What a walk hands every member to, with the context its caller gave the walk.
using member_handler = int (*)(void *context, owned_descriptor fd, const char *path);

// Walks a package tree, as decrypt_tree does (decrypt.h), and hands every member to handle_member: each
// regular file inside the tree once, opened with open_flags. Links that lead out of the tree,
// and anything that is not a regular file or a directory, are reported and left alone. dir may
// be a link only when root_may_be_link. A handler reports its own failures.
// The walk records into run what it met, claimed and could not list, and the plain members
// (run.plain_record_whole). After a member, a run stopped by a hook ends the walk.
int walk_package_tree(package_run &run, const char *dir, bool root_may_be_link, int open_flags,
                      member_handler handle_member, void *context);

// Looks name up in the directory root (the device's setup directory) as the walk would, links
// inside the tree followed: 1 with st filled when it is there and resolves inside, 0 when there
// is no such entry, -1 when it leads out or cannot be resolved.
int resolve_inside(const char *root, const char *name, struct stat *st);

// The workstation's walk: as walk_package_tree, but no symbolic link inside the tree is followed
// or reported (every file inside is reached by its own name; a link in a package points into the
// camera, not into the workstation). dir itself may be a link.
int walk_package_files(package_run &run, const char *dir, int open_flags, member_handler handle_member,
                       void *context);
