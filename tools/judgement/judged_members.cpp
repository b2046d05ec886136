// Every member the walk hands over, judged as the device judges it before it writes: whether it
// would decrypt whole, and whether the camera could map it at all.
#include "judgement/overview_walk.h"

#include "judgement/excluded_entries.h"
#include "judgement/file_digests.h"
#include "judgement/judged_reads.h"

#include "decrypt/decrypt.h"
#include "package/handled_files.h"
#include "package/reporting.h"

#include <openssl/err.h>

#include <algorithm>
#include <string>

std::string too_large_text(long long size)
{
    return std::to_string(size) + " bytes: 4 GiB or more, which the camera's 32-bit process cannot map";
}

// The last two blocks are read rather than mapped, so that a file shrunk meanwhile cannot fault
// the process.
tail_result check_tail(const cipher_key &key, int fd, long long data_size, std::string &reason)
{
    unsigned char tail[2 * cipher_block_size];
    const auto length = static_cast<std::size_t>(std::clamp(data_size, 0LL, 2LL * cipher_block_size));
    if (length > 0) {
        const read_result read =
            read_exactly(fd, tail, length, static_cast<off_t>(data_size) - static_cast<off_t>(length));
        if (read != read_result::done) {
            reason = read_failure_text(read);
            return tail_result::unreadable;
        }
    }
    ERR_clear_error();
    if (check_final_block_ending_at(key, tail + length, data_size) == 0)
        return tail_result::decrypts;
    reason = take_cipher_reason();
    return tail_result::cipher_fails;
}

bool is_too_large(overview_walk &walk, const struct stat &st, std::string &reason)
{
    if (st.st_size < camera_mapping_limit)
        return false;
    walk.too_large.insert(identity_of(st));
    reason = too_large_text(st.st_size);
    return true;
}

bool left_out_by_pattern(void *context, const char *path_below_root)
{
    return is_excluded(static_cast<overview_walk *>(context)->options.excludes, path_below_root);
}

// Every member the walk hands over: would the device decrypt it whole? Before encryption every
// member will be whole; a key still tells whether it decrypts already.
int judge_member(void *context, owned_descriptor fd, const char *path)
{
    overview_walk &walk = *static_cast<overview_walk *>(context);
    overview_entry *const entry = entry_at(walk, path);
    struct stat st {
    };
    if (entry == nullptr || fstat(fd.get(), &st) != 0)
        return -1;
    walk.judged[identity_of(st)] = static_cast<std::size_t>(entry - walk.out.entries.data());
    entry->size = st.st_size;
    // The camera cannot map it: it never comes out whole there, however it decrypts.
    const bool mappable = !is_too_large(walk, st, entry->reason);
    entry->mode = static_cast<unsigned>(st.st_mode & 07777);
    if (walk.options.digests)
        (void)file_sha256(fd.get(), entry->sha256);
    if (walk.plain_tree() && mappable)
        record_whole_file(walk.run, st);
    if (!walk.key_given())
        return 0;
    if (st.st_size == 0) {
        entry->state = entry_state::empty; // the device leaves an empty member alone
        return 0;
    }
    std::string cipher_text;
    const tail_result result = check_tail(*walk.options.key, fd.get(), st.st_size, cipher_text);
    if (entry->reason.empty())
        entry->reason = cipher_text;
    if (result == tail_result::decrypts) {
        entry->state = entry_state::encrypted;
        if (mappable)
            record_whole_file(walk.run, st);
        if (walk.options.digests)
            (void)plain_sha256(*walk.options.key, fd.get(), st.st_size, entry->plain_sha256);
        return 0;
    }
    entry->state = walk.plain_tree() ? entry_state::plain : entry_state::fails;
    if (!walk.plain_tree())
        add_failure(walk, path, entry->reason);
    return -1;
}
