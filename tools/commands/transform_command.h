// What encrypt and decrypt share: the checks before anything is written, the judgement of the
// whole tree, then one walk that reads each file once and transforms it straight into a copy
// built out of sight: published whole into --output DIR, or (--in-place) built beside the old
// package and swapped in whole. Interruptions are held from the judging's end to the command's.
#pragma once

#include "commands/command_run.h"
#include "commands/copy_walk.h"
#include "judgement/package_overview.h"
#include "keys/key_file.h"

struct transform_run;

// A file streamed into the copy: input, size bytes long, read from its offset on; output a new
// empty file. 0, or -1 after reporting why.
using stream_handler = int (*)(transform_run &transform, int input, int output, long long size,
                               const char *path, bool flash_image);

// What one of the two commands brings to the shared run.
struct transform_verb {
    stream_handler streamed; // what it does to a file streamed into its copy
    tree_content content;    // what the tree holds before it runs
    // Its own refusal once the tree is judged: 0 to go on, else the status (it has said why).
    int (*refuse_before_writing)(transform_run &transform, const package_overview &overview);
};

// One encrypt or decrypt run: what every command shares, and what these two add to it. The run
// is the command's record (the walk's hooks are given it), so it extends command_run.
struct transform_run : command_run {
    transform_run(const command_options &given, const transform_verb &chosen)
        : command_run(given), verb(chosen)
    {
    }

    const transform_verb &verb;
    package_key_material key;        // wiped when the run goes
    copy_walk walk;                  // the new package's copy, as the walk writes it
    bool allows_hand_over = true;    // by the device's rule, on what the command made
    bool scripts_would_fail = false; // encrypt --allow-failing: the camera could not run them
    bool output_not_made = false;    // --output DIR could not be made: refused, nothing written
};

// The command's status: 0, 1, or 2 for a refusal before anything was written.
int run_transform(const command_options &options, const transform_verb &verb);
