// Which files this run of the package tool transformed whole (or, for verify, found would
// decrypt), by identity: the output keeps only those, and verify judges the scripts by them.
#pragma once

#include <sys/stat.h>

void record_transformed(const struct stat &st);
bool was_transformed(const struct stat &st);
