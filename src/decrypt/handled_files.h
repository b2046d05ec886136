// Which files one package run has handled, by identity (device and inode), whatever name
// reached them: each file is decrypted at most once, a plain member never through any other
// name, and what decrypted whole is known at the hand-over.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

// Starts a new run: forgets every file handled, met, decrypted and every plain member recorded,
// and every directory that was not listed.
void forget_handled_files();

// Records a plain member (or a directory of plain members): it is never claimed.
// 1 when newly recorded, 0 when recorded before, -1 when out of memory.
int record_plain_member(const struct stat &st);

// 1 when the file is this run's to handle (and now counts as handled), 0 when it was handled
// before or is a plain member, -1 when out of memory.
int claim_file(const struct stat &st);

// The file came out whole: on the device, it now holds its whole plain content, cut to length;
// the package tool also records what it encrypted or found would decrypt.
void record_decrypted(const struct stat &st);
bool was_decrypted(const struct stat &st);

// A regular file with content that the walk met: it must come out decrypted whole for the
// hand-over, whatever stopped it. The first name that reached it is kept for the report.
void record_met_file(const struct stat &st, const std::string &path);
// A directory that the walk could not list whole: what it holds was never seen.
void record_unlisted_directory(const std::string &path);

// What stops the hand-over, in the order it was met: files met but not decrypted whole (by their
// first name), and directories not listed. named_all is false when a name could not be kept.
struct unfinished_files {
    std::vector<std::string> not_decrypted;
    std::vector<std::string> unlisted_directories;
    bool named_all = true;
};
unfinished_files files_left_unfinished();
