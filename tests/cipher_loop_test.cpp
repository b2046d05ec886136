/*
 * Checks the cipher loop in both directions. An in-place pass over a mapped buffer and a streamed
 * pass between descriptors must each produce the same bytes as test_support::openssl_encrypt and
 * then decrypt them back, at sizes around the block and the one-mebibyte chunk. Pattern bytes past
 * the data show whether a pass wrote beyond its output. Other cases feed bad ciphertext and expect
 * failed with a queued library error, record progress calls and stop requests, and check how a
 * streamed pass ends on a stop, on short input or on an unwritable output. A file truncated under
 * its mapping is exercised in a forked child.
 */
#include "decrypt/cipher_loop.h"
#include "decrypt/decrypt.h"
#include "forked_child.h"
#include "package/package_run.h"
#include "test_support.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{

PRINT_CASES_BY_NAME

constexpr long long mib = 1024 * 1024;

// The build's key: what `openssl enc` is given too.
cipher_key build_cipher_key()
{
    return {test_support::build_key().key.data(), test_support::build_key().iv.data()};
}

long long padded_length(long long size)
{
    // Gives the padded output length for size bytes, assuming the 16-byte block that the size
    // cases are built around. One whole block is always added, so 0 gives 16, 15 gives 16, 16
    // gives 32 and 17 gives 32.
    return (size / cipher_block_size + 1) * cipher_block_size;
}

// An anonymous mapping that holds size bytes and the block that encryption adds, the bytes past
// the data set to a pattern that no output of the loop may reach.
class cipher_buffer
{
  public:
    explicit cipher_buffer(long long size) : size_(size)
    {
        // Leaves room for the block that encryption adds, plus slack. Encrypting size bytes in
        // place then fits, and any write past the output lands in bytes that fill set to the
        // pattern.
        length_ = static_cast<std::size_t>(size + cipher_block_size + slack);
        void *const map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure map_ stays null, which valid reports and the destructor skips.
        if (map != MAP_FAILED)
            map_ = static_cast<unsigned char *>(map);
    }
    ~cipher_buffer()
    {
        if (map_ != nullptr)
            munmap(map_, length_);
    }
    cipher_buffer(const cipher_buffer &) = delete;
    cipher_buffer &operator=(const cipher_buffer &) = delete;

    bool valid() const { return map_ != nullptr; }
    unsigned char *data() const { return map_; }
    std::size_t length() const { return length_; }

    // bytes must be no longer than the mapping. Everything after them up to length_ gets the
    // pattern, the slack included.
    void fill(const std::string &bytes)
    {
        std::memcpy(map_, bytes.data(), bytes.size());
        std::memset(map_ + bytes.size(), pattern, length_ - bytes.size());
    }
    std::string bytes(long long count) const
    {
        return std::string(reinterpret_cast<const char *>(map_), static_cast<std::size_t>(count));
    }
    // Whether everything from offset on still holds the pattern.
    bool untouched_from(long long offset) const
    {
        // offset is the first byte a correct pass must leave alone, such as the output length or
        // the input size.
        for (std::size_t i = static_cast<std::size_t>(offset); i < length_; ++i)
            if (map_[i] != pattern)
                return false;
        return true;
    }

  private:
    // Extra bytes past the added block, so a write that overshoots that block is still caught by
    // the pattern check.
    static constexpr long long slack = 64;
    static constexpr unsigned char pattern = 0xa5;
    long long size_;
    std::size_t length_ = 0;
    unsigned char *map_ = nullptr;
};

struct size_case {
    const char *name;
    long long size;
};

class cipher_round_trip : public ::testing::TestWithParam<size_case>
{
};

TEST_P(cipher_round_trip, in_place_matches_openssl_enc_and_gives_back_the_plain_text)
{
    const long long size = GetParam().size;
    const std::string plain = test_support::random_bytes(static_cast<std::size_t>(size), 7);
    cipher_buffer buffer(size);
    ASSERT_TRUE(buffer.valid());
    buffer.fill(plain);
    package_run run;

    // buffer.length() is the room the loop may write into, while size is how many bytes it reads;
    // out_length reports how many it wrote.
    cipher_pass pass = run_cipher_in_place(cipher_direction::encrypt, build_cipher_key(), buffer.data(),
                                           buffer.length(), size, "member", progress_listener(run));
    ASSERT_EQ(pass.outcome, cipher_outcome::done);
    long long out = pass.out_length;
    ASSERT_EQ(out, padded_length(size));
    // Every byte from out to the end of the mapping must still hold the pattern.
    EXPECT_TRUE(buffer.untouched_from(out)) << "the output ran past its length";
    EXPECT_TRUE(buffer.bytes(out) == test_support::openssl_encrypt(plain))
        << "the ciphertext differs from openssl enc's";

    const long long cipher_size = out;
    // Decryption starts from the ciphertext left in the buffer and must shrink it back to size by
    // dropping the padding.
    pass = run_cipher_in_place(cipher_direction::decrypt, build_cipher_key(), buffer.data(), buffer.length(),
                               cipher_size, "member", progress_listener(run));
    ASSERT_EQ(pass.outcome, cipher_outcome::done);
    ASSERT_EQ(pass.out_length, size);
    EXPECT_FALSE(pass.stop_asked);
    EXPECT_TRUE(buffer.bytes(size) == plain) << "the round trip changed the content";
    EXPECT_FALSE(run.stopped);
}

// Sizes sit on each side of a block and of the one-mebibyte chunk, plus empty input and a
// multi-chunk size with a partial tail. The name generator makes each case's name part of the test
// name.
INSTANTIATE_TEST_SUITE_P(sizes, cipher_round_trip,
                         ::testing::Values(size_case{"empty", 0}, size_case{"one_byte", 1},
                                           size_case{"block_less_one", 15}, size_case{"one_block", 16},
                                           size_case{"block_and_one", 17},
                                           size_case{"chunk_less_one", mib - 1}, size_case{"one_chunk", mib},
                                           size_case{"chunk_and_one", mib + 1},
                                           size_case{"three_chunks_and_five", 3 * mib + 5}),
                         [](const auto &info) { return std::string(info.param.name); });

// A scratch file holding bytes, read from its start: what a streamed pass reads or writes.
class scratch_file
{
  public:
    explicit scratch_file(const std::string &bytes = "")
    {
        // The file is unlinked at once, so it vanishes when the descriptor closes. A short write
        // or a failed seek back to the start leaves fd_ at -1, which the tests check.
        char name[] = "/tmp/upgrade-cipher-stream-XXXXXX";
        fd_ = mkstemp(name);
        if (fd_ >= 0) {
            unlink(name);
            if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                lseek(fd_, 0, SEEK_SET) != 0)
                fd_ = -1;
        }
    }
    ~scratch_file()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    scratch_file(const scratch_file &) = delete;
    scratch_file &operator=(const scratch_file &) = delete;

    int fd() const { return fd_; }
    std::string bytes() const
    {
        // Sizing by seeking to the end moves the file offset there. A caller that reads the
        // descriptor afterwards must seek back first, as the streamed test does before decrypting.
        std::string content(static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)), '\0');
        // pread reads from offset 0 whatever the current offset is. A short read gives the marker
        // "<unread>", which no expected content equals.
        return pread(fd_, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size())
                   ? content
                   : "<unread>";
    }

  private:
    int fd_ = -1;
};

// Streamed, the same loop reads a descriptor and writes another: openssl enc's bytes, and back.
TEST_P(cipher_round_trip, streamed_matches_openssl_enc_and_gives_back_the_plain_text)
{
    const long long size = GetParam().size;
    const std::string plain = test_support::random_bytes(static_cast<std::size_t>(size), 7);
    scratch_file input(plain), ciphertext, output;
    ASSERT_TRUE(input.fd() >= 0 && ciphertext.fd() >= 0 && output.fd() >= 0);

    // The pass reads through the descriptor's file offset, which scratch_file leaves at 0; the
    // stop test checks where that offset ends.
    cipher_pass pass = run_cipher_streaming(cipher_direction::encrypt, build_cipher_key(), input.fd(),
                                            ciphertext.fd(), size, "member");
    ASSERT_EQ(pass.outcome, cipher_outcome::done);
    ASSERT_EQ(pass.out_length, padded_length(size));
    EXPECT_TRUE(ciphertext.bytes() == test_support::openssl_encrypt(plain))
        << "the ciphertext differs from openssl enc's";

    // Needed because ciphertext.bytes() left the offset at the end; without it the decrypting pass
    // would find no input.
    ASSERT_EQ(lseek(ciphertext.fd(), 0, SEEK_SET), 0);
    pass = run_cipher_streaming(cipher_direction::decrypt, build_cipher_key(), ciphertext.fd(), output.fd(),
                                padded_length(size), "member");
    ASSERT_EQ(pass.outcome, cipher_outcome::done);
    EXPECT_EQ(pass.out_length, size);
    EXPECT_TRUE(output.bytes() == plain) << "the round trip changed the content";
}

struct failure_case {
    const char *name;
    long long plain_size;
    long long cut;  // bytes taken off the ciphertext's end
    bool wrong_key; // decrypted with a key one bit off
};

class cipher_failure : public ::testing::TestWithParam<failure_case>
{
};

TEST_P(cipher_failure, reports_failed_and_never_writes_past_the_input)
{
    const failure_case &c = GetParam();
    // A negative plain size stands for no ciphertext at all.
    std::string cipher;
    // A negative size means no ciphertext at all. Otherwise real ciphertext is made and then
    // shortened by cut bytes.
    if (c.plain_size >= 0)
        cipher = test_support::openssl_encrypt(
            test_support::random_bytes(static_cast<std::size_t>(c.plain_size), 11));
    cipher.resize(cipher.size() - static_cast<std::size_t>(c.cut));
    const long long size = static_cast<long long>(cipher.size());
    // The buffer is sized from the ciphertext actually kept, so the pattern starts right after the
    // last input byte.
    cipher_buffer buffer(size);
    ASSERT_TRUE(buffer.valid());
    buffer.fill(cipher);

    std::array<unsigned char, 32> key = test_support::build_key().key;
    if (c.wrong_key)
        key[5] ^= 0x10;
    // Clearing the queue first means that any error queued afterwards came from this decrypting
    // pass.
    ERR_clear_error();
    const cipher_pass pass =
        run_cipher_in_place(cipher_direction::decrypt, {key.data(), test_support::build_key().iv.data()},
                            buffer.data(), buffer.length(), size, "member");
    EXPECT_EQ(pass.outcome, cipher_outcome::failed);
    // A length counts only when the pass says done. Any other outcome is recorded as -1, which the
    // length check accepts.
    const long long out = pass.outcome == cipher_outcome::done ? pass.out_length : -1;
    EXPECT_NE(ERR_peek_error(), 0u) << "no library error queued";
    ERR_clear_error();
    EXPECT_TRUE(out == -1 || out <= size) << "output of " << out << " bytes from " << size;
    // Decryption must never grow the data: nothing at or past the input size may change, whatever
    // the outcome.
    EXPECT_TRUE(buffer.untouched_from(size)) << "the output ran past the input";
}

// The cases cover a wrong key on one block and across chunks, ciphertext cut mid-block or by whole
// blocks, and no ciphertext at all.
INSTANTIATE_TEST_SUITE_P(ciphertexts, cipher_failure,
                         ::testing::Values(failure_case{"wrong_key_one_block", 5, 0, true},
                                           failure_case{"wrong_key_several_chunks", 3 * mib + 5, 0, true},
                                           failure_case{"cut_inside_a_block", mib + 1, 3, false},
                                           failure_case{"cut_by_a_block", 100, 16 * 7, false},
                                           failure_case{"empty", -1, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// What a progress hook saw, and when it says stop.
struct progress_log {
    std::vector<long long> done;
    std::vector<long long> totals;
    std::vector<std::string> paths;
    std::size_t stop_at_call = 0; // 1-based; 0 never
};

// Returns stop on the call whose 1-based number equals stop_at_call. After the push the count is
// at least 1, so a stop_at_call of 0 never matches.
run_decision note_progress(void *context, const char *path, long long done, long long total)
{
    progress_log &log = *static_cast<progress_log *>(context);
    log.done.push_back(done);
    log.totals.push_back(total);
    log.paths.emplace_back(path);
    return log.done.size() == log.stop_at_call ? run_decision::stop : run_decision::go_on;
}

struct hook_case {
    const char *name;
    std::size_t stop_at_call;
};

class cipher_progress : public ::testing::TestWithParam<hook_case>
{
};

TEST_P(cipher_progress, reports_each_chunk_and_finishes_the_file_on_stop)
{
    const long long size = 3 * mib + 5;
    const std::string plain = test_support::random_bytes(static_cast<std::size_t>(size), 13);
    cipher_buffer buffer(size);
    ASSERT_TRUE(buffer.valid());
    buffer.fill(plain);
    progress_log log;
    log.stop_at_call = GetParam().stop_at_call;
    package_run run;
    // The hook reaches note_progress through progress_listener, with the log as its context.
    run.hooks.file_progress = note_progress;
    run.hooks.context = &log;

    const cipher_pass pass =
        run_cipher_in_place(cipher_direction::encrypt, build_cipher_key(), buffer.data(), buffer.length(),
                            size, "ramdisk/member", progress_listener(run));
    ASSERT_EQ(pass.outcome, cipher_outcome::done);
    // The file is finished whatever the hook said.
    const long long out = pass.out_length;
    ASSERT_EQ(out, padded_length(size));
    EXPECT_TRUE(buffer.bytes(out) == test_support::openssl_encrypt(plain));
    // stop_asked records that the hook asked to stop, even when it asked only on the last chunk.
    EXPECT_EQ(pass.stop_asked, log.stop_at_call != 0);

    ASSERT_FALSE(log.done.empty());
    // 3 MiB plus 5 bytes gives four chunk ends. A stop on call N means only the first N calls are
    // checked, and at least that many must have been made.
    const std::size_t calls = log.stop_at_call == 0 ? 4 : log.stop_at_call;
    ASSERT_GE(log.done.size(), calls);
    // Each call reports the bytes done so far against the total: one more mebibyte per full chunk,
    // then the five-byte tail.
    const std::vector<long long> chunk_ends{mib, 2 * mib, 3 * mib, size};
    for (std::size_t i = 0; i < calls; ++i) {
        EXPECT_EQ(log.done[i], chunk_ends[i]);
        EXPECT_EQ(log.totals[i], size);
        EXPECT_EQ(log.paths[i], "ramdisk/member");
    }
}

// Stopping on the first call, or on the fourth, which is the last chunk, must still yield the
// whole ciphertext.
INSTANTIATE_TEST_SUITE_P(hooks, cipher_progress,
                         ::testing::Values(hook_case{"never_stops", 0},
                                           hook_case{"stops_after_the_first_chunk", 1},
                                           hook_case{"stops_after_the_last_chunk", 4}),
                         [](const auto &info) { return std::string(info.param.name); });

// Streamed, a stop asked ends the pass at once: no chunk is read after it, and the outcome says so;
// after the last chunk the pass is simply done. Input that ends early or output that cannot be
// written end it too, with their errno.
bool stop_now(void *context, const char *, long long, long long)
{
    // Counts its calls through context and asks to stop from the first call on.
    return ++*static_cast<int *>(context) >= 1;
}

TEST(cipher_loop, a_streamed_pass_stops_at_once_and_says_why_it_ended)
{
    const long long size = 3 * mib + 5;
    const std::string plain = test_support::random_bytes(static_cast<std::size_t>(size), 17);
    {
        scratch_file input(plain), output;
        int calls = 0;
        const cipher_pass pass =
            run_cipher_streaming(cipher_direction::encrypt, build_cipher_key(), input.fd(), output.fd(), size,
                                 "member", {stop_now, &calls});
        EXPECT_EQ(pass.outcome, cipher_outcome::stopped);
        EXPECT_TRUE(pass.stop_asked);
        EXPECT_EQ(calls, 1);
        // One hook call and an input offset of one mebibyte show that a single chunk was read and
        // nothing after the stop.
        EXPECT_EQ(lseek(input.fd(), 0, SEEK_CUR), mib) << "read on after the stop";
    }
    {
        // Only 100 of the promised bytes exist, so the pass meets end of input. Error 0 marks that
        // early end as distinct from a read error.
        scratch_file input(plain.substr(0, 100)), output;
        const cipher_pass pass = run_cipher_streaming(cipher_direction::encrypt, build_cipher_key(),
                                                      input.fd(), output.fd(), size, "member");
        EXPECT_EQ(pass.outcome, cipher_outcome::read_failed);
        EXPECT_EQ(pass.error, 0) << "ended early";
    }
    {
        scratch_file input(plain);
        // /dev/null opened read-only makes every write fail with EBADF, which the pass must return
        // as its error.
        const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(read_only, 0);
        const cipher_pass pass = run_cipher_streaming(cipher_direction::encrypt, build_cipher_key(),
                                                      input.fd(), read_only, size, "member");
        close(read_only);
        EXPECT_EQ(pass.outcome, cipher_outcome::write_failed);
        EXPECT_EQ(pass.error, EBADF);
    }
}

// A file cut short under the loop ends the pass as mapping_faulted, and the process goes on.
struct cut_under_loop {
    int fd;
};

run_decision cut_the_file(void *context, const char *, long long, long long)
{
    (void)!ftruncate(static_cast<cut_under_loop *>(context)->fd, 0);
    return run_decision::go_on;
}

TEST(cipher_loop, reports_a_file_cut_short_under_it)
{
    // Runs in a forked child, so the fault that the loop must catch happens away from the test
    // process. The child returns 0 only when the outcome is mapping_faulted.
    const int status = forked_child::wait_status([] {
        char name[] = "/tmp/upgrade-cipher-test-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return forked_child::fail("create a scratch file");
        unlink(name);
        const long long size = 3 * mib;
        const std::size_t length = static_cast<std::size_t>(size + cipher_block_size);
        if (ftruncate(fd, static_cast<off_t>(length)) != 0)
            return forked_child::fail("size the scratch file");
        // MAP_SHARED ties the mapping to the file, so the truncation in the hook cuts away what
        // the mapping can reach. The first hook call comes after the first chunk has been
        // processed.
        void *const map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            return forked_child::fail("map the scratch file");
        cut_under_loop cut{fd};
        package_run run;
        run.hooks.file_progress = cut_the_file;
        run.hooks.context = &cut;
        const cipher_outcome outcome = run_cipher_in_place(cipher_direction::encrypt, build_cipher_key(),
                                                           static_cast<unsigned char *>(map), length, size,
                                                           "member", progress_listener(run))
                                           .outcome;
        if (outcome != cipher_outcome::mapping_faulted)
            return forked_child::fail("a file cut short under the loop was not reported as a mapping fault");
        return 0;
    });
    // A clean exit means the child survived the fault and saw the expected outcome; describe
    // explains any other status.
    EXPECT_TRUE(forked_child::exited_cleanly(status)) << forked_child::describe(status);
}

} // namespace
