// The plain-member record of a run: the members stored plain directly under a package's setup
// directory, and everything under its install directory, by identity, so that no other name
// (a link, a second hard link) gets one decrypted. Kept in the run's record (package_run.h).
#pragma once

#include "package/package_run.h"

#include <string_view>
#include <sys/stat.h>

// Whether name, directly under the setup directory, is a plain member's.
bool is_plain_member(std::string_view name);

// Records a plain member (or a directory of plain members): it is never claimed.
identity_record record_plain_member(package_run &run, const struct stat &st);

// The plain members directly under the root (root_fd, named dir in reports), by their own
// names: a link at such a name is skipped by the walk but its target is not plain. Everything
// under a real install directory, links not followed. What could not be recorded is reported
// and leaves run.plain_record_whole false. 0, or -1 (ENOMEM) when out of memory.
int record_plain_members(package_run &run, int root_fd, const char *dir);

// With the plain record incomplete, a file reached through a link, or with a second name that
// could be a plain member's, might be one.
bool may_be_unrecorded_plain(const package_run &run, int directory_fd, const char *name,
                             const struct stat &st);
