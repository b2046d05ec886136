/*
 * Turns the compiled-in key and IV position tables into heap buffers through assemble_package_key.
 */
#include "driver/compiled_package_key.h"

#include "decrypt/package_key.h"

#include "package_key_tables.inc"

int build_package_key(unsigned char **key_out, unsigned char **iv_out)
{
    return assemble_package_key(key_position_table_data, iv_position_table_data, key_out, iv_out);
}
