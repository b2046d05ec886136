// scripts_will_run, judged on the workstation only: whether the camera could run check and patch
// once the hand-over starts them. A missing script, an execute bit, a "#!" line saved with CRLF
// line ends, a program for another machine or float ABI, an interpreter the camera lacks. The
// device never judges this: it hands over, and its shell fails.
#pragma once

#include "judgement/package_overview.h"

#include "files/file_access.h"

#include <set>
#include <string>
#include <vector>

// What the scripts' judgement needs of the overview: its options (key, tree content, camera,
// interpreters), the plain members by identity, and how SETUP_DIR is printed.
struct script_judging {
    const overview_options &options;
    const std::set<file_identity> &plain_members;
    std::string shown_root;
};

// check and patch as the camera resolves and would run them, from setup_fd (a descriptor of the
// setup directory): appends both to scripts and fills the verdict's causes and notes.
void judge_scripts(const script_judging &judging, int setup_fd, std::vector<overview_script> &scripts,
                   verdict &scripts_will_run);
