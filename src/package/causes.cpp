/*
 * Turns cause codes into their stable names, separates notes from codes that fail, and checks
 * whether a list of causes already names a path. The functions keep no state; judge_hand_over uses
 * names_path so that one path is named only once.
 */
#include "package/causes.h"

#include <algorithm>

const char *cause_code_name(cause_code code)
{
    switch (code) {
    case cause_code::member_not_decrypted:
        return "member_not_decrypted";
    case cause_code::directory_not_listed:
        return "directory_not_listed";
    case cause_code::name_lost:
        return "name_lost";
    case cause_code::plain_record_incomplete:
        return "plain_record_incomplete";
    case cause_code::script_not_decrypted:
        return "script_not_decrypted";
    case cause_code::flash_image_not_decrypted:
        return "flash_image_not_decrypted";
    case cause_code::script_missing:
        return "script_missing";
    case cause_code::package_root_given:
        return "package_root_given";
    case cause_code::script_not_executable:
        return "script_not_executable";
    case cause_code::script_interpreter_crlf:
        return "script_interpreter_crlf";
    case cause_code::script_not_runnable:
        return "script_not_runnable";
    case cause_code::script_not_judged:
        return "script_not_judged";
    case cause_code::interpreter_unknown:
        return "interpreter_unknown";
    case cause_code::special_file:
        return "special_file";
    case cause_code::large_file:
        return "large_file";
    case cause_code::package_too_large:
        return "package_too_large";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer, so
    // callers always get a printable name and never null.
    return "unknown";
}

bool is_note(cause_code code)
{
    // Five codes are notes: two script notes and three package notes. Any code not listed here is
    // not a note.
    return code == cause_code::script_not_judged || code == cause_code::interpreter_unknown ||
           code == cause_code::special_file || code == cause_code::large_file ||
           code == cause_code::package_too_large;
}

bool names_path(const std::vector<cause> &causes, const std::string &path)
{
    // Compares whole strings byte for byte, so "setup/check" and "setup/check/" differ. An empty
    // causes list gives false.
    return std::any_of(causes.begin(), causes.end(), [&](const cause &c) { return c.path == path; });
}
