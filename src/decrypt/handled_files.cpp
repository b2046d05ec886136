#include "decrypt/handled_files.h"

#include <new>
#include <set>
#include <utility>

int failed_files = 0;

namespace
{

using file_identity = std::pair<dev_t, ino_t>;

std::set<file_identity> handled_files;
std::set<file_identity> plain_members;

file_identity identity_of(const struct stat &st)
{
    return {st.st_dev, st.st_ino};
}

} // namespace

void forget_handled_files()
{
    handled_files.clear();
    plain_members.clear();
    failed_files = 0;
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
