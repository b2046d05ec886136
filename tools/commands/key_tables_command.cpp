// key-tables: the digit-position tables that a device build compiles in for a key file.
#include "commands/commands.h"
#include "keys/key_file.h"
#include "keys/key_tables.h"
#include "package/printed_name.h"

#include <cstdio>
#include <openssl/crypto.h>
#include <string>

int run_key_tables(const command_options &options)
{
    package_key_material material;
    std::string error, text;
    if (read_key_file(options.key_path, material, error) != 0) {
        print_line(stderr, "package_tool: bad key file %s\n", error.c_str());
        return exit_usage;
    }
    if (format_key_tables(material, text, error) != 0) {
        print_line(stderr, "package_tool: bad key file %s: %s\n", options.key_path.c_str(), error.c_str());
        return exit_usage;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (!options.quiet)
        std::fputs("package_tool: key-tables: the key's and the IV's position tables written\n", stderr);
    OPENSSL_cleanse(material.key.data(), material.key.size());
    OPENSSL_cleanse(&material.key_hex[0], material.key_hex.size());
    return exit_ok;
}
