// Surviving a file that another process truncates while it is mapped: touching the pages past
// its new end raises SIGBUS, which would end the process half-way through a file.
#pragma once

#include <cstddef>

constexpr int mapping_faulted = -2;

// Runs work(argument) so that a SIGBUS at an address in [begin, begin + length) ends it with
// mapping_faulted instead of ending the process. work must own nothing that needs releasing
// (no C++ object with a destructor, no allocation): a fault jumps straight back to here.
// Returns work's result, or mapping_faulted.
int run_with_fault_guard(const void *begin, std::size_t length, int (*work)(void *), void *argument);

// Gives SIGBUS back the disposition the process started with (before the hand-over).
void restore_fault_disposition();
