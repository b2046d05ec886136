/*
 * Keeps one process-wide set of device and inode pairs, so a file reached by two paths, such as
 * hard links, counts once.
 */
#include "transformed_files.h"

#include <set>
#include <utility>

namespace
{

std::set<std::pair<dev_t, ino_t>> transformed;

} // namespace

void record_transformed(const struct stat &st)
{
    transformed.insert({st.st_dev, st.st_ino});
}

bool was_transformed(const struct stat &st)
{
    return transformed.count({st.st_dev, st.st_ino}) != 0;
}
