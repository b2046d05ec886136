/*
 * Turns the command's options into the judgement's options, then runs the reading that verify and
 * info share. The key file is loaded into material that lives only for this call, the tree is
 * judged under the cipher made from it, and the key's fingerprint is added to the overview when
 * digests are wanted.
 */
#include "commands/package_reading.h"

#include "commands/command_key.h"
#include "commands/operand_checks.h"
#include "keys/key_fingerprint.h"

#include <cerrno>

overview_options overview_options_for(const command_options &options, const cipher_key *key)
{
    overview_options judging;
    judging.key = key;
    if (options.trailer == trailer_request::any) {
        judging.trailer = overview_options::trailer_rule::any;
    } else if (options.trailer == trailer_request::exact && options.command != tool_command::encrypt) {
        // encrypt appends the trailer: the plain image has none yet.
        judging.trailer = overview_options::trailer_rule::exact;
        judging.expected_trailer = trailer_bytes(options);
    }
    // --against implies digests: verify --against FILE without --digests still hashes every
    // member, so there is something to compare with the pinned document.
    judging.digests = options.digests || !options.against.empty();
    judging.interpreters = options.camera_interpreters;
    judging.interpreters_named = !judging.interpreters.empty();
    // Any camera string other than armhf or armel, the empty one included, judges for any ABI.
    judging.camera = options.camera == "armhf"   ? camera_abi::armhf
                     : options.camera == "armel" ? camera_abi::armel
                                                 : camera_abi::any;
    return judging;
}

int read_package(command_run &command, package_reading &reading)
{
    const command_options &options = command.options;
    // Needed only while the tree is judged: it goes, wiped, when the reading is made.
    package_key_material material;
    if (reading.with_key && load_key_file(options, material) != 0)
        return exit_usage;
    const cipher_key key = cipher_of(material);
    // The clock starts after the key file is read, so the progress timing covers only the judging.
    command.started_ns = progress_clock_ns();
    const overview_options judging = overview_options_for(options, reading.with_key ? &key : nullptr);
    if (take_package_overview(options.setup_dir.c_str(), flash_or_null(options), judging, reading.overview) !=
        0)
        return refuse_unreadable_setup(options, errno);
    // What info --digests pins and verify --against compares with.
    if (reading.with_key && judging.digests)
        reading.overview.key_fingerprint = package_key_fingerprint(material.key.data(), material.iv.data());
    return exit_ok;
}
