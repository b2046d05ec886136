/*
 * Turns the parsed options into what a command needs from its key: the material read from the key
 * file, a cipher view of it, and the flash image trailer bytes.
 */
#include "commands/command_key.h"

#include "text/hex_text.h"

#include "package/printed_line.h"

#include <cstdio>
#include <string>

int load_key_file(const command_options &options, package_key_material &material)
{
    std::string error, warning;
    if (read_key_file(options.key_path, material, error, &warning) != 0) {
        print_line(stderr, "package_tool: bad key file %s\n", error.c_str());
        return -1;
    }
    // The warning is printed only after a successful read, and it never changes the return value.
    if (!warning.empty() && !options.quiet)
        print_line(stderr, "package_tool: warning: %s\n", warning.c_str());
    return 0;
}

cipher_key cipher_of(const package_key_material &material)
{
    // The view points into material's own key and IV buffers, so the material must outlive it.
    return {material.key.data(), material.iv.data()};
}

std::array<unsigned char, trailer_size> trailer_bytes(const command_options &options)
{
    std::array<unsigned char, trailer_size> bytes{};
    if (options.trailer == trailer_request::exact)
        (void)decode_hex(options.trailer_hex, bytes.data(), bytes.size());
    return bytes;
}
