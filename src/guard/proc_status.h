// Reading /proc/PID/status, the guard's one source: read whole, however long it is (thousands of
// supplementary groups make it long), and its fields found by name at the start of a line.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

// Memory a status file is read into, kept from one read to the next: the looks between chunks
// then allocate nothing once it has grown to the file's size.
struct status_buffer {
    struct free_bytes {
        void operator()(char *bytes) const { std::free(bytes); }
    };
    std::unique_ptr<char, free_bytes> bytes;
    std::size_t capacity = 0;
    std::size_t length = 0;
};

// Reads the file at fd whole, from its start, in one read into a buffer grown until the text fits,
// so that the text is one snapshot. 0, or -1 with errno. Never throws.
int read_status_file(int fd, status_buffer &buffer);

inline std::string_view status_text(const status_buffer &buffer)
{
    return {buffer.bytes.get(), buffer.length};
}

// The number of a field such as "TracerPid" (the line "TracerPid:\t0"), or -1 when the text has
// no such line or no number in it.
long status_number(std::string_view text, std::string_view name);

// The state letter of the "State:" line (R, S, D, T, t, Z, X, ...), or 0 when there is none.
char status_state(std::string_view text);

// The tracer's process ID from the status text: 0 untraced, -1 when it cannot be told.
inline long status_tracer(std::string_view text)
{
    return status_number(text, "TracerPid");
}
