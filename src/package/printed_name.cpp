/*
 * Turns names into their printed form by judging each byte alone with prints_as_is. Only bytes
 * below 0x20, and 0x7F, become \xHH; a backslash and every byte from 0x80 up print as they are.
 * print_line walks its own format and sends each %s through print_name, while numbers go to
 * fprintf.
 */
#include "package/printed_name.h"

#include <cstdarg>
#include <cstring>

namespace
{

void print_name(FILE *out, const char *name)
{
    const char *run = name;
    // Printable bytes gather into a run, written with one fwrite before each escape and at the
    // terminating 0. For "a\nb" that is "a", then "\x0a", then "b".
    for (const char *at = name;; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte != 0 && prints_as_is(byte))
            continue;
        (void)std::fwrite(run, 1, static_cast<std::size_t>(at - run), out);
        if (byte == 0)
            return;
        std::fprintf(out, "\\x%02x", byte);
        run = at + 1;
    }
}

} // namespace

std::string printed_name(std::string_view name)
{
    std::string printed;
    printed.reserve(name.size());
    // No UTF-8 is judged here: a tab becomes "\x09", and a byte such as 0xC2 is copied unchanged.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (prints_as_is(byte)) {
            printed += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        printed += escaped;
    }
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
            // For an unknown conversion, or a lone % at the end, the rest of the format prints
            // unchanged and no further arguments are read.
            std::fputs(percent, out);
            break;
        }
    }
    va_end(arguments);
}
