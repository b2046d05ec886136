// Which files one package run has handled, by identity (device and inode), whatever name
// reached them: each file is decrypted at most once, a plain member never through any other
// name, and what decrypted whole is known at the hand-over.
#pragma once

#include <sys/stat.h>

// Starts a new run: forgets every file handled, decrypted and every plain member recorded.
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
