// The overview printed: a table for people and one JSON object for programs, each built whole
// (overview_table.cpp, overview_json.cpp) and then written, and the names both give.
#include "judgement/package_overview.h"

#include "judgement/overview_texts.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace
{

int write_whole(const std::string &text, FILE *out)
{
    // Cleared first, so a short write or failed flush that sets no errno still reports EIO; a -1
    // from here always comes with errno set.
    errno = 0;
    // The flush makes buffered bytes reach the stream now, so an error on them is seen here and
    // not on some later call.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    return 0;
}

} // namespace

int print_overview_table(const package_overview &overview, FILE *out)
{
    // The whole text is built before anything is written, so running out of memory writes nothing;
    // the bad_alloc becomes -1 with ENOMEM, the same convention write_whole uses.
    try {
        return write_whole(overview_table_text(overview), out);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

int print_overview_json(const package_overview &overview, const char *tool_version, FILE *out)
{
    // Built whole first: an object cut short by a failure would not be JSON.
    try {
        return write_whole(overview_json_text(overview, tool_version), out);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

// These names are shared by the table and the JSON; "?" covers a value outside the listed
// enumerators.
const char *entry_kind_name(entry_kind kind)
{
    switch (kind) {
    case entry_kind::member:
        return "member";
    case entry_kind::plain:
        return "plain";
    case entry_kind::link:
        return "link";
    case entry_kind::special:
        return "special";
    case entry_kind::directory:
        return "directory";
    case entry_kind::flash_image:
        return "flash_image";
    }
    return "?";
}

const char *entry_state_name(entry_state state)
{
    switch (state) {
    case entry_state::none:
        // An empty name, which the JSON writes as null where a state is expected.
        return "";
    case entry_state::encrypted:
        return "encrypted";
    case entry_state::fails:
        return "fails";
    case entry_state::empty:
        return "empty";
    case entry_state::plain:
        return "plain";
    }
    return "?";
}

const char *script_standing_name(script_standing standing)
{
    switch (standing) {
    case script_standing::absent:
        return "absent";
    case script_standing::file:
        return "file";
    case script_standing::link:
        return "link";
    case script_standing::directory:
        return "directory";
    case script_standing::special:
        return "special";
    }
    return "?";
}
