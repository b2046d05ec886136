// How names appear in printed lines, on the device and in the package tool. A name is bytes
// from a package or a command line, and a printed name must say one thing: what could end a line
// early (a member named "x", a newline and "No hand-over: ...", would print a line that looks like
// the tool's own), drive a terminal or make two names print alike prints as \xHH of its bytes, two
// lower-case hex digits each:
// - bytes below 0x20, and 0x7F;
// - a backslash, so that a name holding "\x0a" never prints like one holding a newline;
// - the C1 controls: U+0080 to U+009F in UTF-8 (C2 80 to C2 9F, NEL and CSI among them), and
//   bytes 0x80 to 0x9F that are not part of valid UTF-8;
// - U+2028 and U+2029, which end a line for readers that split on Unicode line ends.
// Every other byte prints as it is, so ordinary names and other UTF-8 print unchanged. Names can
// still look alike where bidirectional or zero-width characters are in them: those print as they
// are. Only printing escapes: the run's records, which the hand-over compares, keep names as
// they are.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The printed form of name, for text built in memory.
std::string printed_name(std::string_view name);

// printf to out, every %s argument in its printed form. It allocates nothing, so that a line
// about running out of memory still prints. It knows the conversions the lines use: %s, %d,
// %lld, %zu and %%; at any other it prints the rest of the format as it stands.
void print_line(FILE *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
