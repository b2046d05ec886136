// What encrypt and decrypt share: the checks before anything is written, the judgement of the
// whole tree, then the walk that writes, into --output DIR (built out of sight and published whole)
// or in place, with interruptions held while a file is written.
#pragma once

#include "commands/command_run.h"
#include "judgement/package_overview.h"

// What one of the two commands brings to the shared run.
struct transform_verb {
    file_handler handler; // what it does to each file
    tree_content content; // what the tree holds before it runs
    // Its own refusal once the tree is judged: 0 to go on, else the status (it has said why).
    int (*refuse_before_writing)(command_run &command, const package_overview &overview);
};

int run_transform(const command_options &options, const transform_verb &verb);
