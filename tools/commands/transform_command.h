// What encrypt and decrypt share: the checks before anything is written, the judgement of the
// whole tree, then one walk that reads each file once and transforms it straight into a copy
// built out of sight: published whole into --output DIR, or (--in-place) built beside the old
// package and swapped in whole. Interruptions are held from the judging's end to the command's.
#pragma once

#include "commands/command_run.h"
#include "judgement/package_overview.h"

// What one of the two commands brings to the shared run.
struct transform_verb {
    stream_handler streamed; // what it does to a file streamed into its copy
    tree_content content;    // what the tree holds before it runs
    // Its own refusal once the tree is judged: 0 to go on, else the status (it has said why).
    int (*refuse_before_writing)(command_run &command, const package_overview &overview);
};

int run_transform(const command_options &options, const transform_verb &verb);
