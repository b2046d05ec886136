// The walk that writes the new package's copy, into --output DIR's hidden directory or beside
// the old package: the device's own walk over SETUP_DIR, each file it hands over streamed through
// encrypt's or decrypt's handler into a new file of the copy, every other entry copied as it is,
// then the flash image.
#pragma once

#include "output/output_tree.h"

#include <string>

struct transform_run;

// The copy being written, where it goes, and what came out of it.
struct copy_walk {
    output_copy copy;
    std::string setup_target;      // where SETUP_DIR's copy is made
    std::string flash_target;      // where the flash image's copy goes (empty: none given)
    bool started = false;          // the copy's root was made
    bool flash_image_whole = true; // no image given, or it came out whole
    bool left_out_changed = false; // decrypt --keep-going: a file that changed was left out
};

// SETUP_DIR walked once into the copy at the walk's setup_target, then the flash image into its
// flash_target; an interruption stops it between entries and chunks.
void walk_into_copy(transform_run &transform);

// Everything the input holds is in the copy, but, with --keep-going, what did not decrypt.
bool copy_is_whole(const transform_run &transform);
