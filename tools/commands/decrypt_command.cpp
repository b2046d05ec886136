// decrypt: what the camera decrypts, as it decrypts it, into --output DIR or --in-place; nothing
// when a member would not decrypt, unless --keep-going asks for what the camera does.
#include "commands/command_key.h"
#include "commands/command_summary.h"
#include "commands/transform_command.h"
#include "text/package_reports.h"

#include "decrypt/decrypt.h"
#include "package/reporting.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

// With --trailer HEX16 the image, size bytes long, must end in exactly those bytes. 0, or -1
// after reporting.
int check_trailer_bytes(command_run &command, int fd, long long size, const char *path)
{
    if (command.options.trailer != trailer_request::exact)
        return 0;
    std::array<unsigned char, trailer_size> found{};
    const auto length = static_cast<long long>(trailer_size);
    if (size < length ||
        pread(fd, found.data(), found.size(), size - length) != static_cast<ssize_t>(trailer_size) ||
        found != trailer_bytes(command.options)) {
        report(command.run, report_code::trailer_differs, path);
        return -1;
    }
    return 0;
}

// How many bytes after the flash image's ciphertext --trailer says there are.
long long trailer_length_of(const command_options &options)
{
    return options.trailer == trailer_request::none ? 0 : flash_image_trailer_length;
}

int decrypt_streamed(transform_run &transform, int input, int output, long long size, const char *path,
                     bool flash_image)
{
    if (flash_image && check_trailer_bytes(transform, input, size, path) != 0)
        return -1;
    // The camera leaves an empty member as it is.
    if (!flash_image && size == 0)
        return 0;
    const long long ciphertext =
        std::max(0LL, size - (flash_image ? trailer_length_of(transform.options) : 0LL));
    return report_streamed_pass(transform,
                                run_cipher_streaming(cipher_direction::decrypt, cipher_of(transform.key),
                                                     input, output, ciphertext, path,
                                                     progress_listener(transform.run)),
                                path);
}

int refuse_failing_members(transform_run &transform, const package_overview &overview)
{
    print_warnings(transform, overview);
    int failing = 0;
    for (const overview_entry &entry : overview.entries)
        failing += entry.state == entry_state::fails && !entry.another_name ? 1 : 0;
    if (transform.options.keep_going || failing == 0)
        return refuse_if_strict(transform);
    print_judgement_lines(transform, overview);
    print_hints(transform, overview);
    std::fprintf(
        stderr,
        "package_tool: decrypt: nothing written: %s (--keep-going decrypts the others, as the "
        "camera does)\n",
        (counted(failing, "file", "files") + (failing == 1 ? " does" : " do") + " not decrypt").c_str());
    return exit_failed;
}

} // namespace

int run_decrypt(const command_options &options)
{
    return run_transform(options, {decrypt_streamed, tree_content::encrypted, refuse_failing_members});
}
