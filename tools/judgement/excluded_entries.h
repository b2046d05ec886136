// What --exclude leaves out of the package that encrypt or decrypt writes into --output, and
// what looks like it should be left out when nothing is: version-control directories and
// editors' leftovers, which no camera needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether one of patterns matches the entry at path_below_root (its path below SETUP_DIR): a
// pattern without a '/' matches its base name, one with a '/' its whole path (a leading '/'
// anchors nothing more); '*' and '?' never match a '/'.
bool is_excluded(const std::vector<std::string> &patterns, std::string_view path_below_root);

// What the entry at path_below_root looks like when it is no firmware: "a version-control
// directory" (.git, .svn, .hg), "an editor's leftover" (*~, .*.swp), or "".
const char *looks_like_no_firmware(std::string_view path_below_root, bool directory);
