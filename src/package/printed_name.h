// How names appear in printed lines, on the device and in the package tool. A name is bytes
// from a package or a command line: a byte below 0x20, or 0x7F, could end a line early (a member
// named "x", a newline and "No hand-over: ...", would print a line that looks like the tool's own)
// or drive a terminal, so it prints as \xHH, two lower-case hex digits. Every other byte prints
// as it is: backslash, and bytes from 0x80 up, which UTF-8 needs. Ordinary names print
// unchanged. Only printing escapes: the run's records, which the hand-over compares, keep
// names as they are.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

constexpr bool prints_as_is(unsigned char byte)
{
    return byte >= 0x20 && byte != 0x7F;
}

// The printed form of name, for text built in memory.
std::string printed_name(std::string_view name);

// printf to out, every %s argument in its printed form. It allocates nothing, so that a line
// about running out of memory still prints. It knows the conversions the lines use: %s, %d,
// %lld, %zu and %%; at any other it prints the rest of the format as it stands.
void print_line(FILE *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
