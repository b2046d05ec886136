// Preloaded into the device tool by the fault-injection tests: makes one chosen system or
// cipher call fail, so that the failure paths run in the real binary.
//
// UPGRADE_FAULT="CALL@PATH_PART[#N]": the N-th (default: first; 0: every) call of CALL that
// concerns a file whose path contains PATH_PART fails. File calls fail with EIO (mmap with ENOMEM);
// cipher calls fail with an error queued as the library would. Cipher calls concern the file
// opened last; "fork@process" fails the tool's own fork; "calloc@SIZE" fails an allocation of
// SIZE bytes; "swap@PATH_PART" replaces the entry by a link to UPGRADE_SWAP_TARGET right after
// the tool has looked at it.
//
// Plans that disturb the run rather than fail a call, at the N-th cipher update of a file:
// "term@PATH_PART#N" sends the tool SIGTERM, "signalS@PATH_PART#N" sends it signal number S (as
// another process would, by number: glibc's reserved 32 and 33 too), "truncate@PATH_PART#N"
// cuts the file to 4 KiB from outside the mapping, "stop_companion@…" and "kill_companion@…"
// stop or kill the tool's child and wait until it shows so, "freeze_companion@…" moves the
// child into the freezer cgroup UPGRADE_FREEZER (a directory made by the test, v1 or v2) and
// freezes it, and "freeze_companion_then_trace@…" does the same and then attaches a tracer to
// the tool that lets it run on, as `strace -p` does, "plant@…" creates the file
// UPGRADE_PLANT (as another process would put a name where the tool is about to publish one),
// "grow@…" appends a few bytes to the file UPGRADE_CHANGED, "rewrite@…" writes them over its
// first bytes in place (another process changing a file the tool is reading), and "pause@…"
// sleeps 3 s (another run may start meanwhile). "renameat2@PATH_PART" fails a rename to that
// path with EIO, "flock@PATH_PART" a lock on it with ENOLCK; "renamed_signalS@PATH_PART#N" and
// "removed_signalS@PATH_PART#N" send signal S right after the N-th rename to, or unlinkat of,
// such a path.
// Once a plan has disturbed the run, every later cipher update appends a line to the file
// UPGRADE_FAULT_TRACE, when it is set: what the tool went on doing after a signal.
// Encryption's updates count as decryption's do.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <string>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

struct planned_fault {
    std::string call;
    std::string path_part;
    int nth = 1;
    int seen = 0;
};

planned_fault &plan()
{
    static planned_fault planned = [] {
        planned_fault parsed;
        const char *text = std::getenv("UPGRADE_FAULT");
        if (text == nullptr)
            return parsed;
        std::string value = text;
        const auto hash = value.find('#');
        if (hash != std::string::npos) {
            parsed.nth = std::atoi(value.c_str() + hash + 1);
            value.resize(hash);
        }
        const auto at = value.find('@');
        parsed.call = value.substr(0, at);
        parsed.path_part = at == std::string::npos ? "" : value.substr(at + 1);
        return parsed;
    }();
    return planned;
}

// Allocations made while the loader starts the process are never failed.
bool plan_ready = false;

// Only the tool itself: the shells it starts must run normally.
__attribute__((constructor)) void keep_to_this_process()
{
    plan();
    plan_ready = true;
    unsetenv("LD_PRELOAD");
}

std::string current_file;
std::map<void *, std::string> mapped_paths;

std::string path_of_descriptor(int fd)
{
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    return length < 0 ? "" : std::string(target, static_cast<std::size_t>(length));
}

std::string path_at(int dirfd, const char *path)
{
    if (path[0] == '/' || dirfd == AT_FDCWD)
        return path;
    return path_of_descriptor(dirfd) + "/" + path;
}

bool should_fail(const char *call, const std::string &path)
{
    planned_fault &p = plan();
    if (p.call != call || path.empty() || path.find(p.path_part) == std::string::npos)
        return false;
    // "#0": every such call fails.
    return ++p.seen == p.nth || p.nth == 0;
}

template <typename function> function real(const char *name)
{
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int open_file(const char *real_name, const char *path, int flags, mode_t mode)
{
    if (should_fail("open", path)) {
        errno = EIO;
        return -1;
    }
    const int fd = real<int (*)(const char *, int, ...)>(real_name)(path, flags, mode);
    // A file reopened through its /proc descriptor link is named by what it is.
    if (fd >= 0 && (flags & O_DIRECTORY) == 0)
        current_file = std::strncmp(path, "/proc/self/fd/", 14) == 0 ? path_of_descriptor(fd) : path;
    return fd;
}

int open_file_at(const char *real_name, int dirfd, const char *path, int flags, mode_t mode)
{
    const std::string full = path_at(dirfd, path);
    if (should_fail("openat", full)) {
        errno = EIO;
        return -1;
    }
    const int fd = real<int (*)(int, const char *, int, ...)>(real_name)(dirfd, path, flags, mode);
    if (fd >= 0 && (flags & O_DIRECTORY) == 0)
        current_file = full;
    return fd;
}

// The state letter and parent of a process, from /proc/PID/stat; false when it is gone.
bool process_status(long pid, char &state, long &parent)
{
    char path[64], text[512];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *stat_file = std::fopen(path, "re");
    if (stat_file == nullptr)
        return false;
    const std::size_t length = std::fread(text, 1, sizeof text - 1, stat_file);
    std::fclose(stat_file);
    text[length] = '\0';
    const char *const after_name = std::strrchr(text, ')');
    if (after_name == nullptr || std::strlen(after_name) < 5)
        return false;
    state = after_name[2];
    parent = std::strtol(after_name + 4, nullptr, 10);
    return true;
}

// The process IDs of the tool's children (its guard companion).
std::vector<long> children()
{
    std::vector<long> found;
    DIR *processes = opendir("/proc");
    if (processes == nullptr)
        std::abort();
    while (const dirent *entry = readdir(processes)) {
        const long pid = std::strtol(entry->d_name, nullptr, 10);
        char state = 0;
        long parent = 0;
        if (pid > 0 && process_status(pid, state, parent) && parent == getpid())
            found.push_back(pid);
    }
    closedir(processes);
    return found;
}

// Waits (5 s at most) until ready() says so.
template <typename condition> void wait_until(condition ready)
{
    const timespec pause{0, 1000 * 1000};
    for (int tries = 0; tries < 5000 && !ready(); ++tries)
        nanosleep(&pause, nullptr);
}

// Signals the tool's children and waits until each shows one of states.
void signal_children_and_wait(int signal_number, const char *states)
{
    for (const long pid : children()) {
        kill(static_cast<pid_t>(pid), signal_number);
        wait_until([pid, states] {
            char state = 0;
            long parent = 0;
            return !process_status(pid, state, parent) || std::strchr(states, state) != nullptr;
        });
    }
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0)
        std::abort();
}

bool holds_text(const std::string &path, const char *expected)
{
    char text[256] = {};
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    (void)std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    return std::strstr(text, expected) != nullptr;
}

// Freezes the tool's children in the test's cgroup and waits until the freezer says so.
void freeze_children()
{
    const char *const group = std::getenv("UPGRADE_FREEZER");
    if (group == nullptr)
        std::abort();
    const std::string dir = group;
    const bool v1 = access((dir + "/freezer.state").c_str(), F_OK) == 0;
    for (const long pid : children())
        write_text(dir + (v1 ? "/tasks" : "/cgroup.procs"), std::to_string(pid));
    write_text(dir + (v1 ? "/freezer.state" : "/cgroup.freeze"), v1 ? "FROZEN" : "1");
    wait_until([&dir, v1] {
        return v1 ? holds_text(dir + "/freezer.state", "FROZEN")
                  : holds_text(dir + "/cgroup.events", "frozen 1");
    });
}

// The tracer of this process from its status: 0 when none, -1 when it cannot be read.
long own_tracer()
{
    char line[256];
    long tracer = -1;
    FILE *status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "TracerPid:", 10) == 0)
            tracer = std::strtol(line + 10, nullptr, 10);
    std::fclose(status);
    return tracer;
}

// A child that attaches to the tool without stopping it and lets it run on: every signal is
// passed on, and it ends when the tool ends. Returns once the tool shows its tracer.
void attach_tracer()
{
    const pid_t tool = getpid();
    const pid_t tracer = real<pid_t (*)()>("fork")();
    if (tracer < 0)
        std::abort();
    if (tracer == 0) {
        if (ptrace(PTRACE_SEIZE, tool, nullptr, nullptr) != 0)
            _exit(1);
        for (;;) {
            int status = 0;
            if (waitpid(tool, &status, __WALL) < 0 || WIFEXITED(status) || WIFSIGNALED(status))
                _exit(0);
            const bool group_stop = (status >> 16) == PTRACE_EVENT_STOP;
            (void)ptrace(PTRACE_CONT, tool, nullptr, group_stop ? 0 : WSTOPSIG(status));
        }
    }
    wait_until([] { return own_tracer() > 0; });
}

// Whether a plan has disturbed the run: every later update is traced.
bool disturbed = false;

void trace_update()
{
    const char *const trace = std::getenv("UPGRADE_FAULT_TRACE");
    if (!disturbed || trace == nullptr)
        return;
    FILE *file = std::fopen(trace, "ae");
    if (file == nullptr)
        std::abort();
    std::fprintf(file, "update %s\n", current_file.c_str());
    std::fclose(file);
}

// "KINDS@…": signal S, when the plan is kind's and its N-th call concerns path: "signalS" at a
// cipher update, "renamed_signalS" and "removed_signalS" right after the N-th rename (to a path
// holding PATH_PART) or unlinkat (of one) has been done.
void signal_after(const char *kind, const std::string &path)
{
    const std::string &call = plan().call;
    if (call.compare(0, std::strlen(kind), kind) == 0 && should_fail(call.c_str(), path)) {
        disturbed = true;
        kill(getpid(), std::atoi(call.c_str() + std::strlen(kind)));
    }
}

// Plans that disturb the run at a cipher update instead of failing it.
void disturb_at_update()
{
    trace_update();
    const std::string &call = plan().call;
    const auto fires = [&call](const char *planned) {
        return call == planned && should_fail(planned, current_file);
    };
    if (call.compare(0, 6, "signal") == 0) {
        signal_after("signal", current_file);
    } else if (fires("term")) {
        disturbed = true;
        kill(getpid(), SIGTERM);
    } else if (fires("freeze_companion")) {
        freeze_children();
    } else if (fires("freeze_companion_then_trace")) {
        freeze_children();
        attach_tracer();
    } else if (fires("truncate")) {
        if (truncate(current_file.c_str(), 4096) != 0)
            std::abort();
    } else if (fires("stop_companion")) {
        signal_children_and_wait(SIGSTOP, "Tt");
    } else if (fires("kill_companion")) {
        signal_children_and_wait(SIGKILL, "ZX");
    } else if (fires("grow") || fires("rewrite")) {
        const char *const changed = std::getenv("UPGRADE_CHANGED");
        FILE *file = changed != nullptr ? std::fopen(changed, call == "grow" ? "ab" : "r+b") : nullptr;
        if (file == nullptr || std::fputs("changed meanwhile", file) < 0 || std::fclose(file) != 0)
            std::abort();
    } else if (fires("pause")) {
        sleep(3);
    } else if (fires("plant")) {
        const char *const planted = std::getenv("UPGRADE_PLANT");
        if (planted == nullptr)
            std::abort();
        write_text(planted, "planted\n");
    }
}

template <typename result> result fail_cipher(result failed, int reason)
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    ERR_raise(ERR_LIB_EVP, reason);
#else
    ERR_put_error(ERR_LIB_EVP, 0, reason, __FILE__, __LINE__);
#endif
    return failed;
}

// readdir64 with large file offsets, readdir otherwise: both fail alike.
template <typename entry> entry *read_directory(const char *real_name, DIR *directory)
{
    if (should_fail("readdir", path_of_descriptor(dirfd(directory)))) {
        errno = EIO;
        return nullptr;
    }
    return real<entry *(*)(DIR *)>(real_name)(directory);
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_file("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_file("open64", path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_file_at("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_file_at("openat64", dirfd, path, flags, mode);
}

int fstat64(int fd, struct stat64 *st)
{
    if (should_fail("fstat", path_of_descriptor(fd))) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int, struct stat64 *)>("fstat64")(fd, st);
}

int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags)
{
    const std::string full = path_at(dirfd, path);
    if (should_fail("fstatat", full)) {
        errno = EIO;
        return -1;
    }
    const int result =
        real<int (*)(int, const char *, struct stat64 *, int)>("fstatat64")(dirfd, path, st, flags);
    // A concurrent writer: right after the entry was looked at, it becomes a link elsewhere.
    if (result == 0 && should_fail("swap", full)) {
        const char *target = std::getenv("UPGRADE_SWAP_TARGET");
        if (target == nullptr || rename(full.c_str(), (full + ".moved").c_str()) != 0 ||
            symlink(target, full.c_str()) != 0)
            std::abort();
    }
    return result;
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, off64_t offset)
{
    const std::string path = fd >= 0 ? path_of_descriptor(fd) : "";
    if (should_fail("mmap", path)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    void *const map = real<void *(*)(void *, size_t, int, int, int, off64_t)>("mmap64")(
        address, length, protection, flags, fd, offset);
    if (map != MAP_FAILED && !path.empty())
        mapped_paths[map] = path;
    return map;
}

int munmap(void *address, size_t length)
{
    const auto found = mapped_paths.find(address);
    const std::string path = found != mapped_paths.end() ? found->second : "";
    if (found != mapped_paths.end())
        mapped_paths.erase(found);
    if (should_fail("munmap", path)) {
        // The mapping is released all the same, as a failed call would leave nothing to retry.
        real<int (*)(void *, size_t)>("munmap")(address, length);
        errno = EINVAL;
        return -1;
    }
    return real<int (*)(void *, size_t)>("munmap")(address, length);
}

int ftruncate64(int fd, off64_t length)
{
    if (should_fail("ftruncate", path_of_descriptor(fd))) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int, off64_t)>("ftruncate64")(fd, length);
}

pid_t fork(void)
{
    if (should_fail("fork", "process")) {
        errno = EAGAIN;
        return -1;
    }
    return real<pid_t (*)()>("fork")();
}

// Allocations while the next calloc is being looked up come from here (dlsym may allocate).
alignas(16) unsigned char bootstrap_arena[4096];
std::size_t bootstrap_used = 0;

void *calloc(size_t count, size_t size)
{
    // The next allocator in line: the C library's, or a sanitizer's that also frees it.
    static void *(*next)(size_t, size_t) = nullptr;
    static bool resolving = false;
    if (next == nullptr) {
        if (resolving) {
            const std::size_t bytes = (count * size + 15) & ~static_cast<std::size_t>(15);
            if (bytes > sizeof bootstrap_arena - bootstrap_used)
                return nullptr;
            void *const block = bootstrap_arena + bootstrap_used;
            bootstrap_used += bytes;
            return block;
        }
        resolving = true;
        next = reinterpret_cast<void *(*)(size_t, size_t)>(dlsym(RTLD_NEXT, "calloc"));
        resolving = false;
    }
    // Parsing the plan allocates: only sizes that cannot be the plan's own are looked at.
    if (plan_ready && count * size > 256 && should_fail("calloc", std::to_string(count * size))) {
        errno = ENOMEM;
        return nullptr;
    }
    return next(count, size);
}

DIR *fdopendir(int fd)
{
    if (should_fail("fdopendir", path_of_descriptor(fd))) {
        errno = EIO;
        return nullptr;
    }
    return real<DIR *(*)(int)>("fdopendir")(fd);
}

// A file system without locks answers flock with ENOLCK.
int flock(int fd, int operation)
{
    if (should_fail("flock", path_of_descriptor(fd))) {
        errno = ENOLCK;
        return -1;
    }
    return real<int (*)(int, int)>("flock")(fd, operation);
}

int renameat2(int from_directory, const char *from, int to_directory, const char *to, unsigned flags)
{
    const std::string target = path_at(to_directory, to);
    if (should_fail("renameat2", target)) {
        errno = EIO;
        return -1;
    }
    const int result = real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2")(
        from_directory, from, to_directory, to, flags);
    if (result == 0)
        signal_after("renamed_signal", target);
    return result;
}

int renameat(int from_directory, const char *from, int to_directory, const char *to)
{
    const std::string target = path_at(to_directory, to);
    const int result = real<int (*)(int, const char *, int, const char *)>("renameat")(from_directory, from,
                                                                                       to_directory, to);
    if (result == 0)
        signal_after("renamed_signal", target);
    return result;
}

int unlinkat(int directory, const char *path, int flags)
{
    const std::string full = path_at(directory, path);
    const int result = real<int (*)(int, const char *, int)>("unlinkat")(directory, path, flags);
    if (result == 0)
        signal_after("removed_signal", full);
    return result;
}

struct dirent *readdir(DIR *directory)
{
    return read_directory<struct dirent>("readdir", directory);
}

struct dirent64 *readdir64(DIR *directory)
{
    return read_directory<struct dirent64>("readdir64", directory);
}

EVP_CIPHER_CTX *EVP_CIPHER_CTX_new(void)
{
    if (should_fail("EVP_CIPHER_CTX_new", current_file))
        return fail_cipher<EVP_CIPHER_CTX *>(nullptr, ERR_R_MALLOC_FAILURE);
    return real<EVP_CIPHER_CTX *(*)()>("EVP_CIPHER_CTX_new")();
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX *context, const EVP_CIPHER *cipher, ENGINE *engine,
                       const unsigned char *key, const unsigned char *iv)
{
    if (should_fail("EVP_DecryptInit_ex", current_file))
        return fail_cipher(0, ERR_R_INIT_FAIL);
    return real<int (*)(EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *, const unsigned char *,
                        const unsigned char *)>("EVP_DecryptInit_ex")(context, cipher, engine, key, iv);
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX *context, unsigned char *out, int *out_length, const unsigned char *in,
                      int in_length)
{
    if (should_fail("EVP_DecryptUpdate", current_file))
        return fail_cipher(0, ERR_R_INTERNAL_ERROR);
    disturb_at_update();
    return real<int (*)(EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *, int)>(
        "EVP_DecryptUpdate")(context, out, out_length, in, in_length);
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX *context, unsigned char *out, int *out_length, const unsigned char *in,
                      int in_length)
{
    disturb_at_update();
    return real<int (*)(EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *, int)>(
        "EVP_EncryptUpdate")(context, out, out_length, in, in_length);
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX *context, unsigned char *out, int *out_length)
{
    if (should_fail("EVP_DecryptFinal_ex", current_file))
        return fail_cipher(0, ERR_R_INTERNAL_ERROR);
    return real<int (*)(EVP_CIPHER_CTX *, unsigned char *, int *)>("EVP_DecryptFinal_ex")(context, out,
                                                                                          out_length);
}
}
