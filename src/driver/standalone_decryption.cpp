/*
 * Wraps the run-taking decryption entries: each call builds its own device_run and device_key,
 * then forwards to the explicit overload.
 */
#include "driver/standalone_decryption.h"

#include "decrypt/decrypt.h"
#include "decrypt/package_key.h"
#include "driver/device_lines.h"

namespace
{

cipher_key device_key()
{
    // Reads the key globals as they stand at the call, so the key must already be built.
    return {package_key, package_iv};
}

package_run device_run()
{
    package_run run;
    use_device_lines(run);
    return run;
}

} // namespace

int map_file_rw(const char *path, int *fd_out, void **map_out, struct stat *st_out)
{
    package_run run = device_run();
    return map_file_rw(run, path, fd_out, map_out, st_out);
}

int decrypt_file_in_place(const char *path)
{
    package_run run = device_run();
    return decrypt_file_in_place(run, device_key(), path);
}

int decrypt_tree(const char *dir)
{
    package_run run = device_run();
    return decrypt_tree(run, device_key(), dir);
}
