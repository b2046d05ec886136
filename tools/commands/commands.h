// The package tool's commands, one file each; each returns the tool's exit status.
#pragma once

#include "commands/command_line.h"

int run_encrypt(const command_options &options);
int run_decrypt(const command_options &options);
int run_verify(const command_options &options);
int run_info(const command_options &options);
int run_key_tables(const command_options &options);
