/*
 * Keeps the run's record of file identities. claim_file hands out each identity once and never a
 * plain member. record_whole_file and came_out_whole track what decrypted whole, and
 * record_met_file and record_unlisted_directory gather what the hand-over rule reports. Allocation
 * failures are caught and turned into outcomes that refuse the hand-over.
 */
#include "package/handled_files.h"

#include "files/file_access.h"

#include <new>
#include <utility>

identity_record claim_file(package_run &run, const struct stat &st)
{
    const file_identity identity = identity_of(st);
    // A plain member gives present, never added, so it never enters handled.
    if (run.plain_members.count(identity) != 0)
        return identity_record::present;
    try {
        // insert's second is true only the first time an identity is seen; a second name for the
        // same file gets present.
        return run.handled.insert(identity).second ? identity_record::added : identity_record::present;
    } catch (const std::bad_alloc &) {
        return identity_record::out_of_memory;
    }
}

void record_whole_file(package_run &run, const struct stat &st)
{
    try {
        run.came_out_whole.insert(identity_of(st));
    } catch (const std::bad_alloc &) {
        // Unrecorded, the file only counts as not decrypted: the hand-over is refused.
    }
}

bool is_whole_file(const package_run &run, const struct stat &st)
{
    // A file that is not regular never counts, even if its identity was recorded.
    return S_ISREG(st.st_mode) && came_out_whole(run, st);
}

bool came_out_whole(const package_run &run, const struct stat &st)
{
    return run.came_out_whole.count(identity_of(st)) != 0;
}

bool is_preferred_name(const std::string &a, const std::string &b)
{
    // Shorter wins, then bytes: "b/x" beats "a/xy" by length, and "a/x" beats "b/x" by bytes.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void record_met_file(package_run &run, const struct stat &st, const std::string &path)
{
    try {
        // try_emplace keeps the stored name when the identity is known, and only a preferred name
        // replaces it, so the result does not depend on the order in which names arrive.
        const auto [met, first] = run.met_files.try_emplace(identity_of(st), path);
        if (!first && is_preferred_name(path, met->second))
            met->second = path;
    } catch (const std::bad_alloc &) {
        // A lost name becomes its own cause, so the hand-over is still refused.
        run.names_lost = true;
    }
}

void record_unlisted_directory(package_run &run, const std::string &path)
{
    try {
        run.unlisted_directories.insert(path);
    } catch (const std::bad_alloc &) {
        run.names_lost = true;
    }
}
