// Which files one package run has handled, by identity (device and inode), whatever name
// reached them: each file is decrypted at most once, a plain member never through any other
// name, and what came out whole is known at the hand-over. Kept in the run's record.
#pragma once

#include "package/package_run.h"

#include <string>
#include <sys/stat.h>

// added: the file is this run's to handle (and now counts as handled); present: it was handled
// before or is a plain member (plain_members.h).
identity_record claim_file(package_run &run, const struct stat &st);

// The file came out whole: on the device, it now holds its whole plain content, cut to length;
// the package tool also records what it encrypted or found would decrypt.
void record_whole_file(package_run &run, const struct stat &st);
bool came_out_whole(const package_run &run, const struct stat &st);

// What the hand-over runs and installs: a regular file that came out whole in this run. The
// device and the package tool's verify judge check, patch and the flash image by it.
bool is_whole_file(const package_run &run, const struct stat &st);

// A regular file with content that the walk met: it must come out decrypted whole for the
// hand-over, whatever stopped it. Of all the names that reached it, the shortest is kept (ties
// broken by byte order), so that a report never depends on the order of a listing.
void record_met_file(package_run &run, const struct stat &st, const std::string &path);
// A directory that the walk could not list whole: what it holds was never seen.
void record_unlisted_directory(package_run &run, const std::string &path);

// Whether a is the name to give a file that b names too: the shorter, then the lower in bytes.
bool is_preferred_name(const std::string &a, const std::string &b);
