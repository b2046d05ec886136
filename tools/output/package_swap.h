// --in-place: the new package is built beside the old one, as --output builds it (the new setup
// tree under a hidden name in SETUP_DIR's parent, the new image under a hidden name in
// FLASH_IMAGE's directory), then swapped in whole: renameat2 with RENAME_EXCHANGE, the tree first,
// then the image, so that each name holds wholly the old or wholly the new package at every
// moment. The old copies then stand at the hidden names and are removed. One run at a time: SETUP_DIR's
// parent is locked from before the judging to the end.
#pragma once

#include "files/file_access.h"
#include "output/output_directory.h"
#include "output/output_tree.h"
#include "output/swap_leftovers.h"
#include "output/swap_room.h"

#include <string>

struct package_swap {
    std::string setup_shown;        // SETUP_DIR as given
    std::string flash_shown;        // FLASH_IMAGE as given, or empty
    std::string setup_parent_shown; // SETUP_DIR's parent, for the lines that name a hidden copy
    std::string flash_directory_shown;
    owned_descriptor setup_parent; // locked for the run
    std::string setup_name;
    owned_descriptor flash_directory;
    std::string flash_name;
    std::string new_tree;          // hidden, in setup_parent: the new tree; after the exchange, the old
    std::string new_image;         // hidden, in flash_directory: the same for the image
    std::string aside;             // without RENAME_EXCHANGE: where the old tree is moved aside
    bool tree_exchanged = false;   // the old tree stands at new_tree
    bool tree_moved_aside = false; // the old tree stands at aside
    bool image_exchanged = false;  // the old image stands at new_image
};

// What can be swapped: SETUP_DIR no link, not "." or "..", no mount point, on its parent's file
// system; FLASH_IMAGE no link. Opens the two directories. 0, or -1 with why.
int check_swappable(const std::string &setup_dir, const std::string &flash_image, package_swap &swap,
                    std::string &why);

// An exclusive lock on SETUP_DIR's parent, held until the process ends. 0, or -1 with why
// (another run holds it; the file system has no locks).
int lock_swap(const package_swap &swap, std::string &why);

// Picks the hidden names. Paths through the directories' descriptors, for the copy.
void name_new_copies(package_swap &swap);
std::string new_tree_path(const package_swap &swap);
std::string new_image_path(const package_swap &swap);

// Removes the new copies: nothing is left beside the package.
void discard_new_copies(const package_swap &swap);

// Writes the new copies out to disk: the files, the directories bottom-up, then the
// directories that hold the hidden names. 0, or -1 with errno set.
int sync_new_copies(const output_copy &copy, const package_swap &swap);

enum class swap_outcome {
    swapped,   // the new tree and image stand at SETUP_DIR and FLASH_IMAGE
    untouched, // the package is as it was; the new copies are at their hidden names
    both_kept, // a swap failed and could not be put back: why names where each copy is
};
// Swaps the new tree in, then the new image; where the second fails, the first is put back.
// Interruptions are to be held by the caller.
swap_outcome swap_in(package_swap &swap, std::string &why);

// Removes the old copies now at the hidden names. false when stop ended it: then what is left
// is named in left.
bool remove_old_copies(const package_swap &swap, const removal_stop &stop, std::string &left);
