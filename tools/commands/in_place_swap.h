// --in-place: before the judging, what can be swapped is checked and locked, and what a run cut
// short left beside the package is named; once the tree is judged, the room; then the new copies
// are written beside the old package, written out to disk and swapped in whole, and the old
// copies removed unless a second signal stops that.
#pragma once

#include "commands/command_run.h"
#include "commands/copy_walk.h"
#include "output/package_swap.h"

#include <string>

// What the in-place swap holds: the package's two directories (SETUP_DIR's parent locked) with
// the new copies' hidden names, and what the swap came to.
struct in_place_swap {
    package_swap swap;
    swap_outcome outcome = swap_outcome::untouched;
};

// Before the judging: SETUP_DIR and FLASH_IMAGE can be swapped, and no other run holds them;
// a warning for each leftover of a run cut short. 0, or -1 with why.
int check_in_place_swap(const command_options &options, in_place_swap &in_place, std::string &why);

// Once the tree is judged: room for the new copies beside the old ones. 0, or -1 with why.
int check_in_place_room(const command_options &options, const in_place_swap &in_place,
                        const tree_needs &needs, std::string &why);

// The new copies' hidden names picked; the walk's targets set to them.
void start_in_place_swap(const command_options &options, in_place_swap &in_place, copy_walk &walk);

// The new copies written out and swapped in, with every interrupting signal held; the old ones
// then removed. 0 when the new package is in place, else -1 (why says why, unless interrupted).
int swap_in_place(command_run &command, in_place_swap &in_place, const copy_walk &walk, std::string &why);

// The new copies removed: the package is as it was.
void discard_in_place_swap(const in_place_swap &in_place);
