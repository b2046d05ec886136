// The checks of options given together, which the commands' rows compose into their own. Each
// returns 0, or -1 after a usage error line.
#pragma once

#include "commands/command_line.h"

// encrypt and decrypt write into --output DIR or over SETUP_DIR with --in-place: one of the two,
// and --exclude only with --output. command is the name the lines give.
int check_written_tree(const command_options &options, const char *command);

// --quiet and --verbose exclude each other.
int check_quiet_or_verbose(const command_options &options);

// --trailer's 16 hex digits; any_allowed names "any" in the line as the other value taken.
int check_trailer(const command_options &options, bool any_allowed);

// --camera's value: armhf or armel.
int check_camera(const command_options &options);
