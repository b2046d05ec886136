// The device tool's own package key, compiled in only as position tables: the driver's alone, so
// that no library the package tool links holds a key.
#pragma once

// Builds the key and IV from the compiled-in tables into two fresh heap buffers, as
// assemble_package_key (decrypt/package_key.h) does. Returns 0, or -1 (both outputs null) when a
// buffer cannot be allocated.
int build_package_key(unsigned char **key_out, unsigned char **iv_out);
