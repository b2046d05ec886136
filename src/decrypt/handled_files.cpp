/*
 * Tracks files in a package_run by the identity that identity_of takes from their stat, in
 * separate sets: plain members, files claimed, files met with their first name, and files that
 * came out whole. files_left_unfinished compares the met files with those that came out whole.
 * Every insertion catches out of memory, and a lost name sets names_lost.
 */
#include "decrypt/handled_files.h"

#include "decrypt/file_access.h"

#include <new>
#include <utility>

// Plain members are checked first, so they never enter handled. Returns 1 when newly claimed, 0
// when plain or claimed before, and -1 when out of memory.
int claim_file(package_run &run, const struct stat &st)
{
    const file_identity identity = identity_of(st);
    if (run.plain_members.count(identity) != 0)
        return 0;
    try {
        return run.handled.insert(identity).second ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return -1;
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
    return S_ISREG(st.st_mode) && came_out_whole(run, st);
}

bool came_out_whole(const package_run &run, const struct stat &st)
{
    return run.came_out_whole.count(identity_of(st)) != 0;
}

void record_met_file(package_run &run, const struct stat &st, const std::string &path)
{
    const file_identity identity = identity_of(st);
    try {
        // Only the first name that reaches an identity is kept, in the order met.
        if (run.met_identities.insert(identity).second)
            run.met_files.emplace_back(identity, path);
    } catch (const std::bad_alloc &) {
        run.names_lost = true;
    }
}

void record_unlisted_directory(package_run &run, const std::string &path)
{
    try {
        run.unlisted_directories.push_back(path);
    } catch (const std::bad_alloc &) {
        run.names_lost = true;
    }
}

unfinished_files files_left_unfinished(const package_run &run)
{
    unfinished_files unfinished;
    unfinished.named_all = !run.names_lost;
    try {
        for (const auto &[identity, path] : run.met_files)
            if (run.came_out_whole.count(identity) == 0)
                unfinished.not_decrypted.push_back(path);
        unfinished.unlisted_directories = run.unlisted_directories;
    } catch (const std::bad_alloc &) {
        unfinished.named_all = false;
    }
    return unfinished;
}
