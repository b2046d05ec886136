#include "guard/proc_status.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <unistd.h>

namespace
{

// Enough for a status file with a few hundred supplementary groups; more grows it.
constexpr std::size_t first_capacity = 4096;

int grow(status_buffer &buffer, std::size_t capacity)
{
    char *const grown = static_cast<char *>(std::realloc(buffer.bytes.get(), capacity));
    if (grown == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    (void)buffer.bytes.release();
    buffer.bytes.reset(grown);
    buffer.capacity = capacity;
    return 0;
}

// What follows "name:" and its blanks on the first line that starts so, or an empty view.
std::string_view field_value(std::string_view text, std::string_view name)
{
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t end = std::min(text.find('\n', line), text.size());
        const std::string_view current = text.substr(line, end - line);
        if (current.size() > name.size() && current.compare(0, name.size(), name) == 0 &&
            current[name.size()] == ':') {
            std::string_view value = current.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            return value;
        }
        line = end + 1;
    }
    return {};
}

} // namespace

int read_status_file(int fd, status_buffer &buffer)
{
    if (buffer.capacity == 0 && grow(buffer, first_capacity) != 0)
        return -1;
    for (;;) {
        const ssize_t got = pread(fd, buffer.bytes.get(), buffer.capacity, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (static_cast<std::size_t>(got) < buffer.capacity) {
            buffer.length = static_cast<std::size_t>(got);
            return 0;
        }
        // A full buffer may have cut the text: read it again, whole, into twice the room.
        if (buffer.capacity > SIZE_MAX / 2 || grow(buffer, buffer.capacity * 2) != 0)
            return -1;
    }
}

long status_number(std::string_view text, std::string_view name)
{
    const std::string_view value = field_value(text, name);
    long number = 0;
    std::size_t digits = 0;
    for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits) {
        if (number > (LONG_MAX - 9) / 10)
            return -1;
        number = number * 10 + (value[digits] - '0');
    }
    return digits == 0 ? -1 : number;
}

char status_state(std::string_view text)
{
    const std::string_view value = field_value(text, "State");
    return value.empty() ? 0 : value.front();
}
