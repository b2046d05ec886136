/*
 * Tests has_holes and reserve_space on files built in six ways, then checks that reserve_space
 * fails with ENOSPC on a full file system. Each parameterised case builds its file in a scratch
 * directory through its make function and compares has_holes with the expected answer. It then
 * reserves the whole size and checks that the size, the block count and every byte come through. A
 * case is skipped when the file system under /tmp cannot build it, or shows its hole neither by
 * block count nor by SEEK_HOLE. The full-disk test runs in a forked child whose private mount
 * namespace takes the 1 MiB tmpfs away when it ends.
 */
#include "files/file_access.h"
#include "forked_child.h"
#include "hazards/space_reservation.h"
#include "test_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Lets gtest print each holes_case by its name in test listings.
PRINT_CASES_BY_NAME

constexpr long long kib = 1024;
constexpr long long mib = 1024 * kib;

// A scratch directory of the test's own, removed with what it holds.
class scratch_directory
{
  public:
    scratch_directory()
    {
        // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which every user
        // checks with ASSERT_FALSE before going on.
        char name[] = "/tmp/upgrade-space-test-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~scratch_directory()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            // The error_code overload keeps the destructor from throwing when removal fails.
            std::filesystem::remove_all(path_, ignored);
        }
    }
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;

    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

bool write_at(int fd, const std::string &bytes, long long offset)
{
    // True only when one pwrite puts every byte; a short write makes the case's file unsupported.
    return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(bytes.size());
}

std::string content_of(int fd, long long size)
{
    // One pread from offset 0; the string is cut to what was read (empty on error), so a short
    // read shows up in the caller's size comparison.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

// How a case's file is made: false when the file system cannot make it.
enum class made { yes, unsupported };

struct holes_case {
    const char *name;
    // Returns made::unsupported as soon as a call fails, leaving errno for the skip message.
    made (*make)(int fd);
    // What has_holes is expected to answer for the file make builds.
    bool holes;
};

made dense(int fd)
{
    // 64 KiB + 5 bytes leaves the last block part filled, so the size is not a multiple of the
    // block size.
    const bool written = write_at(fd, test_support::random_bytes(64 * kib + 5, 1), 0);
    return written && fsync(fd) == 0 ? made::yes : made::unsupported;
}

made truncated_only(int fd)
{
    // A 1 MiB size with no data written: the whole file is one hole.
    return ftruncate(fd, static_cast<off_t>(mib)) == 0 ? made::yes : made::unsupported;
}

made data_then_hole(int fd)
{
    // Zero bytes in the data: a reservation that writes must leave them as they read.
    std::string head = test_support::random_bytes(8 * kib, 2);
    // Bytes 4096 to 5119 of the head become zero.
    head.replace(4 * kib, kib, std::string(kib, '\0'));
    // 8 KiB of data, then the size goes to 1 MiB, so everything past 8 KiB is a hole.
    const bool written = write_at(fd, head, 0) && ftruncate(fd, static_cast<off_t>(mib)) == 0;
    return written && fsync(fd) == 0 ? made::yes : made::unsupported;
}

made hole_between_data(int fd)
{
    // Data at 0 to 4095 and from 1 MiB for 4099 bytes; the gap between is a hole and the size is 1
    // MiB + 4099.
    const bool written = write_at(fd, test_support::random_bytes(4 * kib, 3), 0) &&
                         write_at(fd, test_support::random_bytes(4 * kib + 3, 4), mib);
    return written && fsync(fd) == 0 ? made::yes : made::unsupported;
}

// Enough blocks preallocated past the end that the block count no longer shows the hole.
made hole_hidden_by_blocks_past_end(int fd)
{
    // 4 KiB of data in a 64 KiB file leaves a 60 KiB hole inside the size.
    if (!write_at(fd, test_support::random_bytes(4 * kib, 5), 0) || ftruncate(fd, 64 * kib) != 0)
        return made::unsupported;
    // FALLOC_FL_KEEP_SIZE allocates 1 MiB past the end without changing st_size, so st_blocks *
    // 512 exceeds st_size while the inner hole remains.
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 64 * kib, static_cast<off_t>(mib)) != 0)
        return made::unsupported;
    return fsync(fd) == 0 ? made::yes : made::unsupported;
}

made dense_with_blocks_past_end(int fd)
{
    // The same blocks past the end, but over a file with no hole: has_holes must still answer
    // false.
    if (dense(fd) != made::yes)
        return made::unsupported;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 64 * kib, static_cast<off_t>(mib)) != 0)
        return made::unsupported;
    return made::yes;
}

class space_reservation : public ::testing::TestWithParam<holes_case>
{
};

TEST_P(space_reservation, finds_holes_and_fills_them_leaving_the_content)
{
    const holes_case &c = GetParam();
    scratch_directory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string path = scratch.path() + "/file";
    test_support::write_file(path, "");
    owned_descriptor fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // errno still holds the failing call's error for the message.
    if (c.make(fd.get()) != made::yes)
        GTEST_SKIP() << "the file system under /tmp cannot make this file: " << std::strerror(errno);

    struct stat st {
    };
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    // A file that should have holes, yet whose blocks cover its size and whose first SEEK_HOLE is
    // at the end, gives has_holes nothing to find, so the case cannot be judged.
    if (c.holes && static_cast<long long>(st.st_blocks) * 512 >= st.st_size &&
        lseek(fd.get(), 0, SEEK_HOLE) >= st.st_size)
        GTEST_SKIP() << "the file system under /tmp reports no holes by any means";
    EXPECT_EQ(has_holes(fd.get(), st), c.holes);

    // The content is taken before the reservation, to compare with the content after it.
    const std::string before = content_of(fd.get(), st.st_size);
    ASSERT_EQ(static_cast<long long>(before.size()), static_cast<long long>(st.st_size));
    // reserve_space answers 0 on success; on failure the message shows errno.
    ASSERT_EQ(reserve_space(fd.get(), st.st_size), 0) << std::strerror(errno);
    struct stat after {
    };
    ASSERT_EQ(fstat(fd.get(), &after), 0);
    EXPECT_EQ(after.st_size, st.st_size);
    // Every block is there. has_holes may still answer true: SEEK_HOLE reports reserved blocks
    // that were never written (and are not in the page cache) as holes on ext4 and tmpfs, which
    // only costs a second reservation.
    EXPECT_GE(static_cast<long long>(after.st_blocks) * 512, static_cast<long long>(after.st_size));
    // The whole content is compared, zero bytes included.
    EXPECT_TRUE(content_of(fd.get(), after.st_size) == before) << "the reservation changed the content";
}

INSTANTIATE_TEST_SUITE_P(
    files, space_reservation,
    ::testing::Values(holes_case{"dense", dense, false}, holes_case{"truncated_only", truncated_only, true},
                      holes_case{"data_then_hole", data_then_hole, true},
                      holes_case{"hole_between_data", hole_between_data, true},
                      holes_case{"hole_hidden_by_blocks_past_end", hole_hidden_by_blocks_past_end, true},
                      holes_case{"dense_with_blocks_past_end", dense_with_blocks_past_end, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A full file system, honestly: a 1 MiB tmpfs in a mount namespace of a child's own, gone with it.
TEST(space_reservation_full_disk, fails_with_enospc_where_the_blocks_are_not_there)
{
    // Making a mount namespace and mounting need root.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    scratch_directory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string mount_point = scratch.path();

    const int status = forked_child::wait_status([&mount_point] {
        // A new mount namespace with everything made recursively private, so the tmpfs mount never
        // propagates to the parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return forked_child::unsupported;
        // size=1m limits the tmpfs to 1 MiB, which the filler then uses up.
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
            return forked_child::unsupported;
        const std::string fits_path = mount_point + "/fits";
        const std::string too_big_path = mount_point + "/too_big";
        // O_EXCL: both files must be new on the fresh tmpfs.
        const int fits = open(fits_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const int too_big = open(too_big_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fits < 0 || too_big < 0)
            return forked_child::fail("create files on the tmpfs");
        // What fits is reserved, and stays writable through a shared mapping once the file
        // system is full: no page of it is left for a fault.
        const long long fits_size = 256 * kib + 100;
        // 256 KiB + 100 is not a whole number of pages, so the partial last page must be reserved
        // too.
        if (ftruncate(fits, fits_size) != 0 || reserve_space(fits, fits_size) != 0)
            return forked_child::fail("reserve 256 KiB on a 1 MiB tmpfs");
        struct stat st {
        };
        // st_blocks counts 512-byte units; fewer than the size means some reserved block is
        // missing.
        if (fstat(fits, &st) != 0 || static_cast<long long>(st.st_blocks) * 512 < fits_size)
            return forked_child::fail("the reserved blocks are not there");
        const std::string filler_path = mount_point + "/filler";
        const int filler = open(filler_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::string block(4 * kib, 'f');
        // Writes 4 KiB at a time until write returns 0 or -1; on a full tmpfs it stops with errno
        // ENOSPC.
        while (filler >= 0 && write(filler, block.data(), block.size()) > 0) {
        }
        if (filler < 0 || errno != ENOSPC)
            return forked_child::fail("fill the tmpfs");
        void *const map =
            mmap(nullptr, static_cast<std::size_t>(fits_size), PROT_READ | PROT_WRITE, MAP_SHARED, fits, 0);
        if (map == MAP_FAILED)
            return forked_child::fail("map the reserved file");
        // A page without its block would end this child with SIGBUS here.
        std::memset(map, 'x', static_cast<std::size_t>(fits_size));
        if (munmap(map, static_cast<std::size_t>(fits_size)) != 0 || close(filler) != 0 ||
            unlink(filler_path.c_str()) != 0)
            return forked_child::fail("unmap and remove the filler");
        // The size alone takes no blocks; 4 MiB is four times the whole tmpfs.
        if (ftruncate(too_big, 4 * mib) != 0)
            return forked_child::fail("truncate a file to 4 MiB");
        // Cleared so an ENOSPC left from filling the tmpfs cannot pass the check below.
        errno = 0;
        if (reserve_space(too_big, 4 * mib) != -1)
            return forked_child::fail("4 MiB reserved on a 1 MiB tmpfs");
        if (errno != ENOSPC)
            return forked_child::fail("errno is not ENOSPC");
        return 0;
    });
    // Only the child's own unsupported exit code skips; any other status is judged by
    // exited_cleanly.
    if (WIFEXITED(status) && WEXITSTATUS(status) == forked_child::unsupported)
        GTEST_SKIP() << "no private mount namespace with a tmpfs here (unshare or mount refused)";
    EXPECT_TRUE(forked_child::exited_cleanly(status)) << forked_child::describe(status);
}

} // namespace
