// key-tables: the digit-position tables that a device build compiles in for a key file.
#include "commands/command_key.h"
#include "commands/command_summary.h"
#include "keys/key_file.h"
#include "keys/key_tables.h"
#include "package/printed_line.h"

#include <cstdio>
#include <string>

// The material and the tables made from it wipe themselves on every way out.
int run_key_tables(const command_options &options)
{
    package_key_material material;
    key_tables_text tables;
    std::string error;
    if (load_key_file(options, material) != 0)
        return exit_usage;
    if (format_key_tables(material, tables, error) != 0) {
        print_line(stderr, "package_tool: bad key file %s: %s\n", options.key_path.c_str(), error.c_str());
        return exit_usage;
    }
    // A tables file cut short builds a device with the wrong key: every write and the flush count.
    if (write_standard_output(options, tables.text, "the tables") != 0)
        return exit_failed;
    if (!options.quiet)
        std::fputs("package_tool: key-tables: the key's and the IV's position tables written\n", stderr);
    return exit_ok;
}
