// Constant texts joined at compile time, such as a path from its directory and its name, or a
// shell line from the paths it names: each part is spelt once, and a text built from it can
// never disagree with it.
#pragma once

#include <cstddef>

// A joined text of length bytes and its terminating 0, for the C calls that take it (text).
template <std::size_t length> struct joined_text {
    char text[length + 1];
};

namespace joined_text_parts
{

// The length of a part: a string literal or constant array, or a text joined before.
template <typename part> struct text_length;
template <std::size_t size> struct text_length<char[size]> {
    static constexpr std::size_t value = size - 1;
};
template <std::size_t length> struct text_length<joined_text<length>> {
    static constexpr std::size_t value = length;
};

template <std::size_t size> constexpr const char *text_of(const char (&text)[size])
{
    return text;
}
template <std::size_t length> constexpr const char *text_of(const joined_text<length> &joined)
{
    return joined.text;
}

constexpr std::size_t append(char *to, std::size_t at, const char *from, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        to[at + i] = from[i];
    return at + length;
}

} // namespace joined_text_parts

// The parts, one after another.
template <typename... part_types> constexpr auto join_text(const part_types &...parts)
{
    using namespace joined_text_parts;
    joined_text<(text_length<part_types>::value + ... + 0)> joined{};
    std::size_t at = 0;
    ((at = append(joined.text, at, text_of(parts), text_length<part_types>::value)), ...);
    joined.text[at] = '\0';
    return joined;
}
