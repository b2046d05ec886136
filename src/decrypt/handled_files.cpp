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
