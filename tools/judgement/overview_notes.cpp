// What the overview says after the hand-over rule: why a file the camera cannot map did not come
// out whole, and the notes that fail nothing (special files, sizes a camera may not hold).
#include "judgement/overview_walk.h"

#include <algorithm>
#include <string>

namespace
{

bool is_script_path(const package_overview &out, const std::string &path)
{
    return std::any_of(out.scripts.begin(), out.scripts.end(),
                       [&](const overview_script &script) { return script.path == path; });
}

} // namespace

// A file the camera cannot map is named by the hand-over rule as one that did not come out
// whole; its size says why.
void say_too_large(overview_walk &walk)
{
    for (const file_identity &identity : walk.too_large) {
        const auto named = walk.run.met_files.find(identity);
        const auto size = walk.file_sizes.find(identity);
        if (named == walk.run.met_files.end() || size == walk.file_sizes.end())
            continue;
        for (cause &c : walk.out.hand_over.causes)
            if (c.path == named->second)
                c.detail = too_large_text(size->second);
    }
}

// Special files away from check, patch and the image: left alone, and said so.
void note_special_files(package_overview &out)
{
    for (const overview_entry &entry : out.entries)
        if (entry.kind == entry_kind::special && !is_script_path(out, entry.path) &&
            !names_path(out.hand_over.causes, entry.path))
            out.hand_over.notes.push_back(
                {cause_code::special_file, entry.path,
                 "not a regular file, left alone (" + entry.reason + "): the camera never opens it"});
}

// What a 32-bit camera with a 2 GiB RAM disk may not hold: a file from 2 GiB (one that cannot be
// mapped at all fails the hand-over already), and files that add up to more than the RAM disk.
void note_sizes(overview_walk &walk)
{
    package_overview &out = walk.out;
    for (const overview_entry &entry : out.entries)
        if ((entry.kind == entry_kind::member || entry.kind == entry_kind::flash_image) &&
            !entry.another_name && entry.size >= camera_large_file &&
            !names_path(out.hand_over.causes, entry.path))
            out.hand_over.notes.push_back(
                {cause_code::large_file, entry.path,
                 entry.size >= camera_mapping_limit
                     ? too_large_text(entry.size)
                     : std::to_string(entry.size) +
                           " bytes: from 2 GiB the camera's 32-bit process may not find room to map it"});
    long long total = 0;
    for (const auto &sized : walk.file_sizes)
        total += sized.second;
    if (total > ramdisk_remount_size)
        out.hand_over.notes.push_back({cause_code::package_too_large,
                                       {},
                                       "the files add up to " + std::to_string(total) +
                                           " bytes, more than the camera's RAM disk holds (" +
                                           std::to_string(ramdisk_remount_size) + " bytes)"});
}
