/*
 * Turns names into their printed form by taking pieces off the front: one ASCII byte, one whole
 * valid UTF-8 sequence, or one stray byte. Each piece prints either unchanged or as \xHH for each
 * of its bytes. write_printed drives that loop for both printed_name, which builds a string, and
 * print_line, which writes straight to the stream through print_name, so both give the same text.
 * print_line walks its format itself, passing literal text through and sending each %s to
 * print_name while numbers go to fprintf.
 */
#include "package/printed_line.h"

#include <cstdarg>
#include <cstring>

namespace
{

// The length of the valid UTF-8 sequence at the front of text, with its code point; 0 where
// none starts there (a stray byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_sequence(std::string_view text, char32_t &code_point)
{
    // text must not be empty; callers only pass a non-empty view. Leads C0 and C1 could only start
    // overlong two-byte forms, and leads above F4 only code points past U+10FFFF, so neither range
    // starts a sequence.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0u) != 0x80u)
            return 0;
        // Each continuation byte adds six bits: E2 80 A8 gives 0x2, then 0x80, then 0x2028.
        code_point = (code_point << 6) | (byte & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is an overlong form and rejected; F4 90 80 80
    // decodes to 0x110000, past the limit.
    if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return 0;
    return length;
}

bool escaped_code_point(char32_t code_point)
{
    return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 || code_point == 0x2029;
}

// How many bytes at the front of text print as \xHH (escape true) or as they are (false).
std::size_t next_piece(std::string_view text, bool &escape)
{
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {
        escape = byte < 0x20 || byte == 0x7F || byte == '\\';
        return 1;
    }
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence(text, code_point);
    if (length == 0) {
        // A byte that starts no valid sequence is judged alone: 0x80 to 0x9F is escaped, 0xA0 and
        // up prints as it is, and the next byte starts a new piece.
        escape = byte <= 0x9F;
        return 1;
    }
    // An escaped sequence is escaped byte by byte: NEL, C2 85, prints as \xc2\x85.
    escape = escaped_code_point(code_point);
    return length;
}

// Hands name to write in its printed form, piece by piece; allocates nothing.
template <typename writer> void write_printed(std::string_view name, writer &&write)
{
    while (!name.empty()) {
        bool escape = false;
        const std::size_t length = next_piece(name, escape);
        if (!escape) {
            write(name.data(), length);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                char escaped[5];
                // Five bytes hold the four characters and snprintf's terminating 0; only the four
                // are written.
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(name[i]));
                write(escaped, 4);
            }
        }
        name.remove_prefix(length);
    }
}

void print_name(FILE *out, const char *name)
{
    write_printed(name,
                  [out](const char *bytes, std::size_t length) { (void)std::fwrite(bytes, 1, length, out); });
}

} // namespace

std::string printed_name(std::string_view name)
{
    std::string printed;
    // The printed form is never shorter than the name, since each escaped byte becomes four.
    printed.reserve(name.size());
    write_printed(name, [&printed](const char *bytes, std::size_t length) { printed.append(bytes, length); });
    return printed;
}

void print_line(FILE *out, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const char *text = format;
    while (*text != '\0') {
        const char *const percent = std::strchr(text, '%');
        const std::size_t literal =
            percent != nullptr ? static_cast<std::size_t>(percent - text) : std::strlen(text);
        (void)std::fwrite(text, 1, literal, out);
        if (percent == nullptr)
            break;
        if (std::strncmp(percent, "%s", 2) == 0) {
            const char *const name = va_arg(arguments, const char *);
            // A null %s argument prints as "(null)".
            print_name(out, name != nullptr ? name : "(null)");
            text = percent + 2;
        } else if (std::strncmp(percent, "%d", 2) == 0) {
            std::fprintf(out, "%d", va_arg(arguments, int));
            text = percent + 2;
        } else if (std::strncmp(percent, "%lld", 4) == 0) {
            std::fprintf(out, "%lld", va_arg(arguments, long long));
            text = percent + 4;
        } else if (std::strncmp(percent, "%zu", 3) == 0) {
            std::fprintf(out, "%zu", va_arg(arguments, std::size_t));
            text = percent + 3;
        } else if (std::strncmp(percent, "%%", 2) == 0) {
            std::fputc('%', out);
            text = percent + 2;
        } else {
            std::fputs(percent, out);
            break;
        }
    }
    // Reached on every path, since each break only leaves the loop.
    va_end(arguments);
}
