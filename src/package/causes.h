// Why a package would not hand over on the camera, or why its scripts would not run there, as
// values: a stable code that programs act on, the path it concerns (as the device or the user
// names it) and a detail for people. The device prints its "No hand-over" lines from them; the
// package tool prints them and gives them as JSON. A code's name never changes once published.
#pragma once

#include <string>
#include <vector>

enum class cause_code {
    // The device's hand-over rule (hand_over_rule.h); each has one device line.
    member_not_decrypted,      // a regular file with content that the walk met did not come out whole
    directory_not_listed,      // a directory of the package whose content was never seen
    name_lost,                 // such a file whose name could not be kept (out of memory)
    plain_record_incomplete,   // the plain members could not all be recorded
    script_not_decrypted,      // check or patch stands there but is not a file this run decrypted whole
    flash_image_not_decrypted, // the flash image stands there but is not a file this run decrypted whole

    // The scripts as the camera would run them, judged on a workstation only.
    script_missing,     // check or patch is not in the package: the camera's shell says "not found" (127)
    package_root_given, // SETUP_DIR holds setup/check: the package's root was given for its setup directory
    script_not_executable,   // no execute bit: the camera's shell fails with 126
    script_interpreter_crlf, // the "#!" line ends in a carriage return: the interpreter is not found
    script_not_runnable, // a program or data the camera cannot run (another machine, float ABI, no script)
    script_not_judged,   // a note: the script could not be looked at (no key, does not decrypt)
    interpreter_unknown, // a note: an interpreter other than /bin/sh that the camera was not said to have

    // Notes on the package as the camera would hold it, judged on a workstation only.
    special_file,     // a FIFO, socket or device away from check, patch and the image: left alone
    large_file,       // a member or the image of 2 GiB or more: a 32-bit process may not find room to map it
    package_too_large // the files add up to more than the RAM disk is remounted with
};

// The first and the last code, for whoever lists them all.
constexpr cause_code first_cause_code = cause_code::member_not_decrypted;
constexpr cause_code last_cause_code = cause_code::package_too_large;

struct cause {
    cause_code code;
    std::string path;   // "" where no path can be given
    std::string detail; // for people; "" where the code says it all
};

// The code's stable name, as JSON and the documentation give it ("member_not_decrypted").
const char *cause_code_name(cause_code code);

// Whether a cause of code is a note only: it is told, but fails nothing.
bool is_note(cause_code code);

// Whether causes name path already.
bool names_path(const std::vector<cause> &causes, const std::string &path);
