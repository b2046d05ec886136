// The operands SETUP_DIR and FLASH_IMAGE, checked before anything is read with a key or written.
#pragma once

#include "commands/command_line.h"

// FLASH_IMAGE, or null when none was given.
const char *flash_or_null(const command_options &options);

// Checks that need no key and write nothing: SETUP_DIR is a directory, and FLASH_IMAGE can be
// looked at and lies outside it. 0, or -1 after a line.
int check_operands(const command_options &options);

// "cannot read SETUP_DIR ..." with error's text, refused before anything is written. The status.
int refuse_unreadable_setup(const command_options &options, int error);
