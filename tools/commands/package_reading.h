// Reading a package as verify and info do: the key (when given) and the judgement of the tree as
// the camera would meet it. encrypt and decrypt judge the tree the same way before they write.
#pragma once

#include "commands/command_run.h"
#include "judgement/package_overview.h"

// What verify and info asked of the reading, and what they made of the package.
struct package_reading {
    bool with_key = false;     // a key is loaded and every member judged under it
    package_overview overview; // the tree as the camera would meet it
};

// The judgement's options for this command's key (null: none given), trailer and camera.
overview_options overview_options_for(const command_options &options, const cipher_key *key);

// verify's and info's steps once their operands are checked: the key loaded (with_key), the
// clock started, the tree judged, and with --digests or --against the key's fingerprint taken;
// the key is wiped on the way out. exit_ok, or the status after saying why.
int read_package(command_run &command, package_reading &reading);
