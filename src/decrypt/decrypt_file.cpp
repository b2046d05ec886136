#include "decrypt/decrypt.h"

#include "files/file_access.h"
#include "hazards/mapping_fault_guard.h"
#include "hazards/space_reservation.h"
#include "hazards/termination_hold.h"
#include "package/handled_files.h"
#include "package/member_files.h"
#include "package/ramdisk_layout.h"
#include "package/reporting.h"
#include "package/tree_walk.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

namespace
{

// The last two blocks before size, copied out of the mapping where a truncation by another
// process cannot fault the check itself.
struct final_blocks {
    unsigned char bytes[2 * cipher_block_size];
    const unsigned char *source;
    std::size_t length;
};

int copy_final_blocks(void *argument)
{
    final_blocks &blocks = *static_cast<final_blocks *>(argument);
    std::memcpy(blocks.bytes, blocks.source, blocks.length);
    return 0;
}

int reserve_holes(package_run &run, int fd, const struct stat &st, const char *path)
{
    if (!has_holes(fd, st))
        return 0;
    if (reserve_space(fd, st.st_size) == 0)
        return 0;
    report(run, report_code::fallocate_failure, path, errno);
    return -1;
}

// Decrypts a mapped file over itself and cuts it to its plain length.
int decrypt_mapped_file(package_run &run, const cipher_key &key, mapped_file &file, const struct stat &st,
                        const char *path, long long trailer_length)
{
    const long long size = static_cast<long long>(file.length) - trailer_length;

    // Nothing is written back unless the whole file will decrypt and can be written.
    final_blocks blocks{};
    blocks.length = static_cast<std::size_t>(std::max(0LL, std::min(size, 2LL * cipher_block_size)));
    blocks.source = file.bytes() + (size - static_cast<long long>(blocks.length));
    if (size > 0 && run_with_fault_guard(file.map, file.length, copy_final_blocks, &blocks) != 0) {
        report(run, report_code::changed_while_decrypting, path);
        return -1;
    }
    if (check_final_block_ending_at(key, blocks.bytes + blocks.length, size) != 0) {
        report(run, report_code::cipher_failure, path);
        return -1;
    }
    if (reserve_holes(run, file.fd, st, path) != 0)
        return -1;

    // From the first byte written to the cut, a termination waits for the file to be whole.
    termination_hold hold;
    const cipher_pass pass = transform_mapped_file(run, cipher_direction::decrypt, key, file, size, path);
    const cipher_outcome outcome = pass.outcome;
    const long long out = pass.out_length;
    if (outcome == cipher_outcome::mapping_faulted) {
        // Cut short by someone else, or a page its file system could not back (out of room on a
        // copy-on-write file system): then the file is still whole in length, partly written.
        struct stat now {
        };
        if (fstat(file.fd, &now) == 0 && now.st_size >= static_cast<off_t>(file.length))
            report(run, report_code::partly_decrypted, path);
        else
            report(run, report_code::changed_while_decrypting, path);
        return -1;
    }
    if (outcome == cipher_outcome::failed) {
        report(run, report_code::cipher_failure, path);
        return -1;
    }
    if (file.unmap() != 0) {
        report(run, report_code::munmap_failure, nullptr, errno);
        return -1;
    }
    if (ftruncate(file.fd, static_cast<off_t>(out)) != 0) {
        report(run, report_code::truncate_failure, nullptr, errno);
        return -1;
    }
    hold.release();
    record_whole_file(run, st);
    return 0;
}

// The run's progress hook, asked after each chunk: a stop it asks for stops the run after the file.
bool ask_progress_hook(void *context, const char *path, long long done, long long total)
{
    const run_hooks &hooks = static_cast<const package_run *>(context)->hooks;
    return hooks.file_progress != nullptr &&
           hooks.file_progress(hooks.context, path, done, total) == run_decision::stop;
}

// After every file the run tried to write, whatever came of it: the hook may stop the run.
int tell_file_finished(package_run &run, const char *path, int result)
{
    const run_hooks &hooks = run.hooks;
    if (hooks.file_finished != nullptr && hooks.file_finished(hooks.context, path) == run_decision::stop)
        run.stopped = true;
    return result;
}

struct decrypt_context {
    package_run &run;
    const cipher_key &key;
};

int decrypt_member(void *context, owned_descriptor fd, const char *path)
{
    const decrypt_context &decrypting = *static_cast<const decrypt_context *>(context);
    return decrypt_descriptor_in_place(decrypting.run, decrypting.key, std::move(fd), path,
                                       device_trailer_length(path));
}

} // namespace

chunk_listener progress_listener(package_run &run)
{
    return {ask_progress_hook, &run};
}

cipher_pass transform_mapped_file(package_run &run, cipher_direction direction, const cipher_key &key,
                                  const mapped_file &file, long long size, const char *path)
{
    const cipher_pass pass =
        run_cipher_in_place(direction, key, file.bytes(), file.length, size, path, progress_listener(run));
    if (pass.stop_asked)
        run.stopped = true;
    return pass;
}

int map_file_rw(package_run &run, const char *path, int *fd_out, void **map_out, struct stat *st_out)
{
    if (path == nullptr || fd_out == nullptr || map_out == nullptr || st_out == nullptr) {
        report(run, report_code::invalid_input);
        return -1;
    }
    owned_descriptor fd = open_regular_file(run, path, O_RDWR, st_out);
    if (!fd.valid())
        return -1;
    mapped_file file = map_whole_file(run, std::move(fd), path, st_out, PROT_READ | PROT_WRITE);
    if (file.map == MAP_FAILED)
        return -1;
    *fd_out = std::exchange(file.fd, -1);
    *map_out = std::exchange(file.map, MAP_FAILED);
    return 0;
}

long long device_trailer_length(const char *path)
{
    if (std::strcmp(path, flash_image_path) == 0 && access(package_verifier_path, F_OK) != 0)
        return flash_image_trailer_length;
    return 0;
}

int check_final_block_ending_at(const cipher_key &key, const unsigned char *end, long long size)
{
    // The last block decrypts alone with the block before it (or the package IV) as its IV.
    unsigned char tail[cipher_block_size];
    long long tail_length = 0;
    const unsigned char *iv = key.iv;
    if (size > 0) {
        const long long partial = size % cipher_block_size;
        tail_length = partial != 0 ? partial : cipher_block_size;
        if (partial == 0 && size >= 2 * cipher_block_size)
            iv = end - 2 * cipher_block_size;
        std::memcpy(tail, end - tail_length, static_cast<std::size_t>(tail_length));
    }
    // Fails with the library's own reason: a wrong final block length, or a bad decrypt.
    return run_cipher_in_place(cipher_direction::decrypt, {key.key, iv}, tail, sizeof tail, tail_length, "")
                       .outcome == cipher_outcome::done
               ? 0
               : -1;
}

int decrypt_in_memory(const cipher_key &key, std::vector<unsigned char> &bytes)
{
    const cipher_pass pass = run_cipher_in_place(cipher_direction::decrypt, key, bytes.data(), bytes.size(),
                                                 static_cast<long long>(bytes.size()), "");
    if (pass.outcome != cipher_outcome::done)
        return -1;
    bytes.resize(static_cast<std::size_t>(pass.out_length));
    return 0;
}

int check_final_block(const cipher_key &key, const unsigned char *data, long long size)
{
    return check_final_block_ending_at(key, size > 0 ? data + size : data, size);
}

int decrypt_descriptor_in_place(package_run &run, const cipher_key &key, owned_descriptor fd,
                                const char *path, long long trailer_length)
{
    struct stat st {
    };
    mapped_file file = map_whole_file(run, std::move(fd), path, &st, PROT_READ | PROT_WRITE);
    if (file.map == MAP_FAILED)
        return -1;
    return tell_file_finished(run, path, decrypt_mapped_file(run, key, file, st, path, trailer_length));
}

int decrypt_file_in_place(package_run &run, const cipher_key &key, const char *path)
{
    int fd = -1;
    void *map = nullptr;
    struct stat st {
    };
    if (map_file_rw(run, path, &fd, &map, &st) != 0)
        return -1;
    mapped_file file(fd, map, static_cast<std::size_t>(st.st_size));
    // Once per run: the walk may already have decrypted this file under another name, or it
    // may be a plain member.
    const identity_record claimed = claim_file(run, st);
    if (claimed == identity_record::out_of_memory) {
        report(run, report_code::file_out_of_memory, path);
        return -1;
    }
    if (claimed == identity_record::present)
        return 0;
    record_met_file(run, st, path);
    return tell_file_finished(run, path,
                              decrypt_mapped_file(run, key, file, st, path, device_trailer_length(path)));
}

int decrypt_tree(package_run &run, const cipher_key &key, const char *dir)
{
    decrypt_context decrypting{run, key};
    return walk_package_tree(run, dir, package_view::camera, O_RDWR, decrypt_member, &decrypting);
}
