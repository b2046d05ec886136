// key-tables: the digit-position tables that a device build compiles in for a key file.
#include "commands/command_run.h"
#include "commands/command_summary.h"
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
    if (load_key_file(options, material) != 0)
        return exit_usage;
    if (format_key_tables(material, text, error) != 0) {
        print_line(stderr, "package_tool: bad key file %s: %s\n", options.key_path.c_str(), error.c_str());
        return exit_usage;
    }
    // A tables file cut short builds a device with the wrong key: every write and the flush count.
    const int written = write_standard_output(options, text, "the tables");
    OPENSSL_cleanse(&text[0], text.size());
    OPENSSL_cleanse(material.key.data(), material.key.size());
    OPENSSL_cleanse(&material.key_hex[0], material.key_hex.size());
    if (written != 0)
        return exit_failed;
    if (!options.quiet)
        std::fputs("package_tool: key-tables: the key's and the IV's position tables written\n", stderr);
    return exit_ok;
}
