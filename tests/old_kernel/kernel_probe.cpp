// Asks the kernel one question and prints its answer, for the old-kernel launcher's tests:
//   kernel_probe statx|getrandom|fallocate|seek_data|seek_hole|seek_hole_at_end|seek_pipe DIR
//   kernel_probe family
// A call prints "ok" or "errno N"; the seeks print "RESULT at POSITION" (RESULT "errno N" on
// failure), POSITION being the file position afterwards. family prints the process ID and the
// number of children. statx and getrandom are called directly, as the C library answers ENOSYS
// from them with its own emulation; lseek and fallocate through the library, which passes 64-bit
// offsets the way the machine's calls take them (a 32-bit ARM build runs under qemu too).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// A sparse file: a hole of one MiB, then one 4 KiB block of data.
constexpr off_t hole_length = 1 << 20;
constexpr off_t data_length = 4096;

int print_call(long result)
{
    if (result < 0)
        std::printf("errno %d\n", errno);
    else
        std::printf("ok\n");
    return 0;
}

int make_sparse_file(const std::string &dir)
{
    const std::string path = dir + "/kernel_probe_sparse";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    const std::string block(data_length, 'd');
    if (pwrite(fd, block.data(), block.size(), hole_length) != data_length) {
        close(fd);
        return -1;
    }
    return fd;
}

// Seeks from offset with whence, starting at position 100, and prints the result and the
// position after it.
int print_seek(int fd, off_t offset, int whence)
{
    if (lseek(fd, 100, SEEK_SET) != 100)
        return -1;
    const off_t result = lseek(fd, offset, whence);
    const int error = errno;
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (result < 0)
        std::printf("errno %d at %lld\n", error, static_cast<long long>(position));
    else
        std::printf("%lld at %lld\n", static_cast<long long>(result), static_cast<long long>(position));
    return 0;
}

int count_children()
{
    const std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return -1;
    int count = 0;
    long pid = 0;
    while (std::fscanf(file, "%ld", &pid) == 1)
        ++count;
    std::fclose(file);
    return count;
}

int probe(const std::string &question, const std::string &dir)
{
    if (question == "family") {
        std::printf("pid %d children %d\n", static_cast<int>(getpid()), count_children());
        return 0;
    }
    if (question == "statx") {
        char buffer[256] = {};
        return print_call(syscall(SYS_statx, AT_FDCWD, dir.c_str(), 0, 0x7ff, buffer));
    }
    if (question == "getrandom") {
        char buffer[16];
        return print_call(syscall(SYS_getrandom, buffer, sizeof buffer, 0));
    }
    if (question == "seek_pipe") {
        int ends[2];
        if (pipe(ends) != 0)
            return -1;
        return print_call(lseek(ends[0], 0, SEEK_HOLE));
    }
    const int fd = make_sparse_file(dir);
    if (fd < 0)
        return -1;
    if (question == "fallocate")
        return print_call(fallocate(fd, 0, 0, hole_length + data_length));
    if (question == "seek_data")
        return print_seek(fd, data_length, SEEK_DATA);
    if (question == "seek_hole")
        return print_seek(fd, data_length, SEEK_HOLE);
    if (question == "seek_hole_at_end")
        return print_seek(fd, hole_length + data_length, SEEK_HOLE);
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || probe(argv[1], argc > 2 ? argv[2] : ".") != 0) {
        std::fprintf(stderr, "kernel_probe: cannot ask %s: %s\n", argc > 1 ? argv[1] : "(nothing)",
                     std::strerror(errno));
        return 2;
    }
    return 0;
}
