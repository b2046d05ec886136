// What the ARM virtual machine's busybox cannot do for its scenarios: busybox has no chrt and no
// tracer, and a renamed busybox dies with "applet not found". Static, so that it runs on the
// bare initramfs.
//
//   vm_helper launch PROGRAM [ARG...]   runs PROGRAM as the camera's upgrade chain starts it: every
//                                       signal at its default and none blocked (a shell's
//                                       background job would have SIGINT and SIGQUIT ignored)
//   vm_helper as-name NAME              a process called NAME (the camera's front end, its event
//                                       daemon) that sleeps until it is killed
//   vm_helper fifo PROGRAM [ARG...]     runs PROGRAM under SCHED_FIFO
//   vm_helper traced PROGRAM [ARG...]   runs PROGRAM traced from its first instruction, resumes
//                                       every stop, and ends as PROGRAM ended (128 + N for signal N)
//   vm_helper wait-open PID PATH        returns once PID has PATH open
//   vm_helper attach PID PATH           attaches to PID once it has PATH open, resumes every stop
//   vm_helper signal PID PATH SIGNAL    sends SIGNAL once PID writes PATH (its termination hold
//                                       stands while it has PATH open), and says whether the
//                                       signal landed in that window
//   vm_helper cut PID PATH LENGTH       cuts PATH to LENGTH once PID writes it
//   vm_helper compare FILE PLAIN CIPHER says what FILE holds: PLAIN, CIPHER, or a prefix of PLAIN
//                                       followed by CIPHER from there on
//
// Exit status 0 when done, 1 when the process ended before the moment came or FILE holds
// something else, 2 on a usage or system error.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// How long a watch waits for its moment: far longer than any run of the scenarios.
constexpr int watch_limit_seconds = 120;
// Between two looks at the watched process: short next to the write of a flash image.
constexpr long look_interval_ns = 1000 * 1000;

int usage()
{
    std::fprintf(stderr, "usage: vm_helper launch PROGRAM [ARG...] | as-name NAME | fifo PROGRAM [ARG...] |\n"
                         "       traced PROGRAM [ARG...] |\n"
                         "       wait-open PID PATH | attach PID PATH | signal PID PATH SIGNAL |\n"
                         "       cut PID PATH LENGTH | compare FILE PLAIN CIPHER\n");
    return 2;
}

int system_error(const char *what)
{
    std::fprintf(stderr, "vm_helper: %s: %s\n", what, std::strerror(errno));
    return 2;
}

// The wait status as a shell reports it.
int shell_status(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

std::string proc_path(pid_t pid, const char *entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// A process that is gone or a zombie has no files open and does no more work.
bool is_running(pid_t pid)
{
    std::ifstream status(proc_path(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "State:") == 0)
            return line.find('Z') == std::string::npos && line.find('X') == std::string::npos;
    }
    return false;
}

bool has_open(pid_t pid, const std::string &path)
{
    const std::string directory = proc_path(pid, "fd");
    DIR *listing = opendir(directory.c_str());
    if (listing == nullptr)
        return false;
    bool found = false;
    while (dirent *entry = readdir(listing)) {
        char target[4096];
        const std::string link = directory + "/" + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && path.compare(0, std::string::npos, target, static_cast<std::size_t>(length)) == 0) {
            found = true;
            break;
        }
    }
    closedir(listing);
    return found;
}

// The device tool blocks the terminating signals (SIGTERM among them) only from the first byte
// it writes to a file to the file's cut, and opens each file once: a hold seen between two looks
// that both find PATH open is PATH's, the window of its write. (A single look at the files could
// pair an earlier member's hold with PATH opened just after it.)
bool is_writing(pid_t pid, const std::string &path)
{
    if (!has_open(pid, path))
        return false;
    std::ifstream status(proc_path(pid, "status"));
    std::string line;
    bool held = false;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "SigBlk:") == 0) {
            held = (std::strtoull(line.c_str() + 7, nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0;
            break;
        }
    }
    return held && has_open(pid, path);
}

void pause_briefly()
{
    const timespec interval{0, look_interval_ns};
    nanosleep(&interval, nullptr);
}

// Waits until moment(pid, path) holds: true then, false when the process ended first or the
// watch ran out of time.
bool wait_for(pid_t pid, const std::string &path, bool (*moment)(pid_t, const std::string &))
{
    const time_t limit = time(nullptr) + watch_limit_seconds;
    while (time(nullptr) < limit) {
        if (moment(pid, path))
            return true;
        if (!is_running(pid))
            return false;
        pause_briefly();
    }
    std::fprintf(stderr, "vm_helper: gave up after %d s\n", watch_limit_seconds);
    return false;
}

int run_launched(char **program)
{
    // Through the raw call, in the kernel's layout: glibc refuses its reserved real-time
    // signals 32 and 33.
    struct kernel_sigaction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask[2];
    } default_action{SIG_DFL, 0, nullptr, {0, 0}};
    for (int signal_number = 1; signal_number <= 64; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP)
            syscall(SYS_rt_sigaction, signal_number, &default_action, nullptr, sizeof default_action.mask);
    }
    const unsigned long long none = 0;
    if (syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none) != 0)
        return system_error("rt_sigprocmask");
    execv(program[0], program);
    return system_error(program[0]);
}

int run_as_name(const char *name)
{
    // The name the kernel shows in /proc/PID/comm, which killall matches.
    if (prctl(PR_SET_NAME, name, 0, 0, 0) != 0)
        return system_error("prctl");
    for (;;)
        pause();
}

int run_fifo(char **program)
{
    const sched_param parameters{sched_get_priority_min(SCHED_FIFO)};
    if (sched_setscheduler(0, SCHED_FIFO, &parameters) != 0)
        return system_error("sched_setscheduler");
    execv(program[0], program);
    return system_error(program[0]);
}

// Resumes the tracee after every stop, handing on the signals it was meant to get, until it
// ends; returns its wait status. A stop that is not a signal's delivery (the exec's trap, a
// group stop) is resumed with no signal.
int resume_until_end(pid_t tracee, bool stopped_by_attach)
{
    for (;;) {
        int status = 0;
        if (waitpid(tracee, &status, __WALL) < 0) {
            if (errno == EINTR)
                continue;
            return system_error("waitpid");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return status;
        int signal_number = WSTOPSIG(status);
        siginfo_t info;
        if (signal_number == SIGTRAP || ptrace(PTRACE_GETSIGINFO, tracee, nullptr, &info) != 0)
            signal_number = 0;
        if (stopped_by_attach && signal_number == SIGSTOP) {
            stopped_by_attach = false;
            signal_number = 0;
        }
        if (ptrace(PTRACE_CONT, tracee, nullptr,
                   reinterpret_cast<void *>(static_cast<long>(signal_number))) != 0 &&
            errno != ESRCH)
            return system_error("ptrace(PTRACE_CONT)");
    }
}

int run_traced(char **program)
{
    const pid_t child = fork();
    if (child < 0)
        return system_error("fork");
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(system_error("ptrace(PTRACE_TRACEME)"));
        execv(program[0], program);
        _exit(system_error(program[0]));
    }
    const int status = resume_until_end(child, false);
    return status < 0 ? 2 : shell_status(status);
}

int attach_when_open(pid_t pid, const std::string &path)
{
    if (!wait_for(pid, path, has_open)) {
        std::printf("vm_helper: %d ended before it opened %s\n", static_cast<int>(pid), path.c_str());
        return 1;
    }
    if (ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0)
        return system_error("ptrace(PTRACE_ATTACH)");
    std::printf("vm_helper: attached to %d while it had %s open\n", static_cast<int>(pid), path.c_str());
    std::fflush(stdout);
    const int status = resume_until_end(pid, true);
    if (status < 0)
        return 2;
    std::printf("vm_helper: the traced process ended with status %d\n", shell_status(status));
    return 0;
}

int signal_while_writing(pid_t pid, const std::string &path, int signal_number)
{
    if (!wait_for(pid, path, is_writing)) {
        std::printf("vm_helper: window missed: %d ended before it wrote %s\n", static_cast<int>(pid),
                    path.c_str());
        return 1;
    }
    if (kill(pid, signal_number) != 0)
        return system_error("kill");
    // Still writing after the signal was sent: it was sent inside the window.
    const bool landed = is_writing(pid, path);
    std::printf("vm_helper: signal %d sent, %s\n", signal_number,
                landed ? "landed in the window" : "window missed: the write had ended");
    return 0;
}

int cut_while_writing(pid_t pid, const std::string &path, off_t length)
{
    if (!wait_for(pid, path, is_writing)) {
        std::printf("vm_helper: %d ended before it wrote %s\n", static_cast<int>(pid), path.c_str());
        return 1;
    }
    if (truncate(path.c_str(), length) != 0)
        return system_error("truncate");
    std::printf("vm_helper: %s cut to %lld bytes while being written\n", path.c_str(),
                static_cast<long long>(length));
    return 0;
}

bool read_whole(const char *path, std::string &content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

int compare(const char *path, const char *plain_path, const char *cipher_path)
{
    std::string file, plain, cipher;
    if (!read_whole(path, file) || !read_whole(plain_path, plain) || !read_whole(cipher_path, cipher))
        return system_error("read");
    if (file == plain) {
        std::printf("plain\n");
        return 0;
    }
    if (file == cipher) {
        std::printf("cipher\n");
        return 0;
    }
    std::size_t written = 0;
    while (written < file.size() && written < plain.size() && file[written] == plain[written])
        ++written;
    // In place, plain text is written over the ciphertext from the front, so what follows the
    // written part is the original ciphertext. (Plain and cipher bytes can agree by chance at the
    // border: the first byte that differs from the plain text is taken as the border.)
    if (file.size() <= cipher.size() &&
        file.compare(written, std::string::npos, cipher, written, file.size() - written) == 0) {
        std::printf("plain for %zu bytes, then cipher, %zu bytes in all\n", written, file.size());
        return 0;
    }
    std::printf("other: neither plain nor cipher after byte %zu, %zu bytes in all\n", written, file.size());
    return 1;
}

bool parse_number(const char *text, long long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    if (command == "as-name" && argc == 3)
        return run_as_name(argv[2]);
    if (command == "launch")
        return run_launched(argv + 2);
    if (command == "fifo")
        return run_fifo(argv + 2);
    if (command == "traced")
        return run_traced(argv + 2);
    if (command == "compare" && argc == 5)
        return compare(argv[2], argv[3], argv[4]);

    long long pid = 0;
    if (argc < 4 || !parse_number(argv[2], pid) || pid <= 0)
        return usage();
    const std::string path = argv[3];
    long long number = 0;
    if (command == "wait-open" && argc == 4)
        return wait_for(static_cast<pid_t>(pid), path, has_open) ? 0 : 1;
    if (command == "attach" && argc == 4)
        return attach_when_open(static_cast<pid_t>(pid), path);
    if (command == "signal" && argc == 5 && parse_number(argv[4], number) && number > 0 && number <= 64)
        return signal_while_writing(static_cast<pid_t>(pid), path, static_cast<int>(number));
    if (command == "cut" && argc == 5 && parse_number(argv[4], number))
        return cut_while_writing(static_cast<pid_t>(pid), path, static_cast<off_t>(number));
    return usage();
}
