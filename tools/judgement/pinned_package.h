// verify --against: the package as info --json --digests pinned it, against what it holds now.
// Files are matched by their camera path, so a package copied elsewhere still matches; each is
// compared by kind, mode bits, SHA-256 and link target.
#pragma once

#include "judgement/package_overview.h"

#include <string>
#include <vector>

// One file added, missing or changed since the package was pinned, or a key that differs (path
// "" then).
struct pinned_difference {
    std::string path; // the file's path now, or where the pinned one would be
    std::string text; // why, for people
};

// Compares now (taken with digests) with the pinned document's text. 0 with every difference,
// or -1 with why when the text is no document that info --json --digests wrote.
int compare_with_pinned(const std::string &document, const package_overview &now,
                        std::vector<pinned_difference> &differences, std::string &why);
