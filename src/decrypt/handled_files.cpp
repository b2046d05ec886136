#include "decrypt/handled_files.h"

#include <new>
#include <set>
#include <utility>

namespace
{

using file_identity = std::pair<dev_t, ino_t>;

std::set<file_identity> handled_files;
std::set<file_identity> plain_members;
std::set<file_identity> decrypted_files;
// Met in this order; the set keeps the first name of each.
std::vector<std::pair<file_identity, std::string>> met_files;
std::set<file_identity> met_identities;
std::vector<std::string> unlisted_directories;
bool names_lost = false;

file_identity identity_of(const struct stat &st)
{
    return {st.st_dev, st.st_ino};
}

} // namespace

void forget_handled_files()
{
    handled_files.clear();
    plain_members.clear();
    decrypted_files.clear();
    met_files.clear();
    met_identities.clear();
    unlisted_directories.clear();
    names_lost = false;
}

int record_plain_member(const struct stat &st)
{
    try {
        return plain_members.insert(identity_of(st)).second ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

int claim_file(const struct stat &st)
{
    const file_identity identity = identity_of(st);
    if (plain_members.count(identity) != 0)
        return 0;
    try {
        return handled_files.insert(identity).second ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

void record_decrypted(const struct stat &st)
{
    try {
        decrypted_files.insert(identity_of(st));
    } catch (const std::bad_alloc &) {
        // Unrecorded, the file only counts as not decrypted: the hand-over is refused.
    }
}

bool was_decrypted(const struct stat &st)
{
    return decrypted_files.count(identity_of(st)) != 0;
}

void record_met_file(const struct stat &st, const std::string &path)
{
    const file_identity identity = identity_of(st);
    try {
        if (met_identities.insert(identity).second)
            met_files.emplace_back(identity, path);
    } catch (const std::bad_alloc &) {
        names_lost = true;
    }
}

void record_unlisted_directory(const std::string &path)
{
    try {
        unlisted_directories.push_back(path);
    } catch (const std::bad_alloc &) {
        names_lost = true;
    }
}

unfinished_files files_left_unfinished()
{
    unfinished_files unfinished;
    unfinished.named_all = !names_lost;
    try {
        for (const auto &[identity, path] : met_files)
            if (decrypted_files.count(identity) == 0)
                unfinished.not_decrypted.push_back(path);
        unfinished.unlisted_directories = unlisted_directories;
    } catch (const std::bad_alloc &) {
        unfinished.named_all = false;
    }
    return unfinished;
}
