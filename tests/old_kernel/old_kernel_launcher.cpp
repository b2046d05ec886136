// Runs a command as if this machine had an older kernel, the ones the cameras run (3.0.8, 3.4.35,
// 3.18, 4.9): a seccomp filter answers every system call that arrived after the given version
// with ENOSYS, as the old kernel's table would, and imitates the two changes of behaviour that
// matter on a RAM disk:
//   - fallocate: tmpfs, the RAM disk, learnt it in 3.5; before, EOPNOTSUPP (for every file: a
//     filter cannot tell file systems apart);
//   - lseek with SEEK_DATA or SEEK_HOLE: unknown in 3.0 (EINVAL); from 3.1 to 3.7 tmpfs used the
//     generic rule (the whole file is data, its one hole is at the end). A filter cannot make a
//     call succeed with a value of its own, so a supervisor process answers those calls through
//     seccomp user notification; that works for static programs and for qemu's host calls too.
//
// Usage: old_kernel_launcher VERSION COMMAND [ARG...]      (VERSION such as 3.0, 3.4 or 4.9)
//
// COMMAND keeps the launcher's process ID and has no child of the launcher's: the supervisor is
// forked twice, so that it belongs to whoever reaps orphans, and ends when no process uses the
// filter any more. The filter knows this machine's own system-call table only (x86-64); calls
// through another table (32-bit int 0x80) kill the process rather than pass unchecked.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if !defined(__x86_64__)
#error "old_kernel_launcher knows the x86-64 system-call table only"
#endif

namespace
{

constexpr int kernel(int major, int minor)
{
    return major * 1000 + minor;
}

// A range of system-call numbers and the kernel release that added them.
struct added_calls {
    long first;
    long last;
    int version;
};

#define ADDED(name, major, minor)                                                                            \
    {                                                                                                        \
        __NR_##name, __NR_##name, kernel(major, minor)                                                       \
    }

// Every call newer than 3.0 that this machine's table has. Older headers may lack the newer
// names: each release's calls come and go together, so one test guards them all.
const added_calls added_after_3_0[] = {
#ifdef __NR_process_vm_readv
    ADDED(process_vm_readv, 3, 2),
    ADDED(process_vm_writev, 3, 2),
#endif
#ifdef __NR_kcmp
    ADDED(kcmp, 3, 5),
#endif
#ifdef __NR_finit_module
    ADDED(finit_module, 3, 8),
#endif
#ifdef __NR_sched_setattr
    ADDED(sched_setattr, 3, 14),
    ADDED(sched_getattr, 3, 14),
#endif
#ifdef __NR_renameat2
    ADDED(renameat2, 3, 15),
#endif
#ifdef __NR_getrandom
    ADDED(seccomp, 3, 17),
    ADDED(getrandom, 3, 17),
    ADDED(memfd_create, 3, 17),
    ADDED(kexec_file_load, 3, 17),
#endif
#ifdef __NR_bpf
    ADDED(bpf, 3, 18),
#endif
#ifdef __NR_execveat
    ADDED(execveat, 3, 19),
#endif
#ifdef __NR_userfaultfd
    ADDED(userfaultfd, 4, 3),
    ADDED(membarrier, 4, 3),
#endif
#ifdef __NR_mlock2
    ADDED(mlock2, 4, 4),
#endif
#ifdef __NR_copy_file_range
    ADDED(copy_file_range, 4, 5),
#endif
#ifdef __NR_preadv2
    ADDED(preadv2, 4, 6),
    ADDED(pwritev2, 4, 6),
#endif
#ifdef __NR_pkey_alloc
    ADDED(pkey_mprotect, 4, 9),
    ADDED(pkey_alloc, 4, 9),
    ADDED(pkey_free, 4, 9),
#endif
#ifdef __NR_statx
    ADDED(statx, 4, 11),
#endif
#ifdef __NR_rseq
    ADDED(io_pgetevents, 4, 18),
    ADDED(rseq, 4, 18),
#endif
#ifdef __NR_io_uring_setup
    ADDED(pidfd_send_signal, 5, 1),
    ADDED(io_uring_setup, 5, 1),
    ADDED(io_uring_enter, 5, 1),
    ADDED(io_uring_register, 5, 1),
#endif
#ifdef __NR_fsopen
    ADDED(open_tree, 5, 2),
    ADDED(move_mount, 5, 2),
    ADDED(fsopen, 5, 2),
    ADDED(fsconfig, 5, 2),
    ADDED(fsmount, 5, 2),
    ADDED(fspick, 5, 2),
#endif
#ifdef __NR_clone3
    ADDED(pidfd_open, 5, 3),
    ADDED(clone3, 5, 3),
#endif
#ifdef __NR_openat2
    ADDED(openat2, 5, 6),
    ADDED(pidfd_getfd, 5, 6),
#endif
#ifdef __NR_faccessat2
    ADDED(faccessat2, 5, 8),
#endif
#ifdef __NR_close_range
    ADDED(close_range, 5, 9),
#endif
#ifdef __NR_process_madvise
    ADDED(process_madvise, 5, 10),
#endif
#ifdef __NR_epoll_pwait2
    ADDED(epoll_pwait2, 5, 11),
#endif
#ifdef __NR_mount_setattr
    ADDED(mount_setattr, 5, 12),
#endif
#ifdef __NR_landlock_create_ruleset
    ADDED(landlock_create_ruleset, 5, 13),
    ADDED(landlock_add_rule, 5, 13),
    ADDED(landlock_restrict_self, 5, 13),
#endif
#ifdef __NR_memfd_secret
    ADDED(memfd_secret, 5, 14),
    ADDED(quotactl_fd, 5, 14),
#endif
#ifdef __NR_process_mrelease
    ADDED(process_mrelease, 5, 15),
#endif
#ifdef __NR_futex_waitv
    ADDED(futex_waitv, 5, 16),
#endif
#ifdef __NR_set_mempolicy_home_node
    ADDED(set_mempolicy_home_node, 5, 17),
#endif
    // Since 5.1 every architecture gives a new call the same number, so the calls after this
    // machine's headers (Linux 6.1) can be named by number.
    {451, 451, kernel(6, 5)},  // cachestat
    {452, 453, kernel(6, 6)},  // fchmodat2, map_shadow_stack
    {454, 456, kernel(6, 7)},  // futex_wake, futex_wait, futex_requeue
    {457, 461, kernel(6, 8)},  // statmount, listmount, lsm_get_self_attr, lsm_set_self_attr, lsm_list_modules
    {462, 462, kernel(6, 10)}, // mseal
    {463, 466, kernel(6, 13)}, // setxattrat, getxattrat, listxattrat, removexattrat
};
// Anything numbered above the table is newer still.
constexpr long newest_listed_call = 466;

// The oldest release the table covers: calls added before it are not listed.
constexpr int oldest_kernel = kernel(3, 0);
constexpr int tmpfs_fallocate = kernel(3, 5);
constexpr int seek_data_and_hole = kernel(3, 1);
constexpr int tmpfs_real_holes = kernel(3, 8);

int parse_version(const char *text, int *version)
{
    int major = 0;
    int minor = 0;
    int length = 0;
    if (std::sscanf(text, "%d.%d%n", &major, &minor, &length) != 2 || major < 0 || minor < 0 || minor > 999)
        return -1;
    // A patch level (3.0.8) changes no system call.
    if (text[length] != '\0' && text[length] != '.')
        return -1;
    *version = kernel(major, minor);
    return *version >= oldest_kernel ? 0 : -1;
}

// Builds the filter program one instruction at a time.
struct filter_program {
    std::vector<sock_filter> code;

    void load(std::uint32_t offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void answer(std::uint32_t action) { code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // Answers with action when the loaded word equals value, else goes on.
    void answer_if(std::uint32_t value, std::uint32_t action)
    {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
        answer(action);
    }
};

constexpr std::uint32_t fail_with(int error)
{
    return SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA);
}

// The low half of a 64-bit argument: enough for an int such as lseek's whence.
constexpr std::uint32_t argument_low_word(int index)
{
    return offsetof(seccomp_data, args) + 8 * index + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
}

bool supervisor_needed(int version)
{
    return version >= seek_data_and_hole && version < tmpfs_real_holes;
}

filter_program build_filter(int version)
{
    filter_program filter;
    filter.load(offsetof(seccomp_data, arch));
    filter.code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    filter.answer(SECCOMP_RET_KILL_PROCESS);

    filter.load(offsetof(seccomp_data, nr));
    // Calls through the x32 table fail as on a kernel built without it, as most are.
    filter.code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, __X32_SYSCALL_BIT, 0, 1));
    filter.answer(fail_with(ENOSYS));
    for (const added_calls &calls : added_after_3_0) {
        if (calls.version <= version)
            continue;
        for (long nr = calls.first; nr <= calls.last; ++nr)
            filter.answer_if(static_cast<std::uint32_t>(nr), fail_with(ENOSYS));
    }
    filter.code.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, newest_listed_call, 0, 1));
    filter.answer(fail_with(ENOSYS));

    if (version < tmpfs_fallocate)
        filter.answer_if(__NR_fallocate, fail_with(EOPNOTSUPP));
    if (version < tmpfs_real_holes) {
        const std::uint32_t seek_action =
            version < seek_data_and_hole ? fail_with(EINVAL) : SECCOMP_RET_USER_NOTIF;
        // Other calls skip the five instructions that look at lseek's whence.
        filter.code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_lseek, 0, 5));
        filter.load(argument_low_word(2));
        filter.answer_if(SEEK_DATA, seek_action);
        filter.answer_if(SEEK_HOLE, seek_action);
    }
    filter.answer(SECCOMP_RET_ALLOW);
    return filter;
}

// The target's descriptor, shared with it: the same open file and the same file position.
int take_target_fd(pid_t tid, int target_fd)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, tid, 0));
    // A thread that does not lead its group needs PIDFD_THREAD (Linux 6.9), which is O_EXCL.
    if (pidfd < 0 && errno == EINVAL)
        pidfd = static_cast<int>(syscall(SYS_pidfd_open, tid, O_EXCL));
    if (pidfd < 0)
        return -1;
    const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target_fd, 0));
    const int error = errno;
    close(pidfd);
    errno = error;
    return fd;
}

// lseek(fd, offset, SEEK_DATA or SEEK_HOLE) as the generic code of 3.1 to 3.7 answered it on
// tmpfs: data everywhere before the end of the file, a hole at the end; ENXIO from the end on.
void answer_seek(int listener, const seccomp_notif &call, seccomp_notif_resp &reply)
{
    const int target_fd = static_cast<int>(call.data.args[0]);
    const long long offset = static_cast<long long>(call.data.args[1]);
    const int whence = static_cast<int>(call.data.args[2]);
    const int fd = take_target_fd(static_cast<pid_t>(call.pid), target_fd);
    const int take_error = errno;
    // The process may have died and its ID been reused after it made the call.
    __u64 id = call.id;
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) {
        if (fd >= 0)
            close(fd);
        reply.error = -ENOENT;
        return;
    }
    if (fd < 0) {
        if (take_error != EBADF)
            std::fprintf(stderr, "old_kernel_launcher: cannot reach descriptor %d of %u: %s\n", target_fd,
                         call.pid, std::strerror(take_error));
        reply.error = -take_error;
        return;
    }
    struct stat st {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Pipes, directories and devices answer today as they did then.
        reply.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        close(fd);
        return;
    }
    long long result = offset;
    if (offset >= st.st_size)
        reply.error = -ENXIO;
    else if (whence == SEEK_HOLE)
        result = st.st_size;
    if (reply.error == 0 && result < 0)
        reply.error = -EINVAL;
    if (reply.error == 0) {
        // lseek moves the file position: the shared open file moves for the target too.
        if (lseek(fd, result, SEEK_SET) < 0)
            reply.error = -errno;
        else
            reply.val = result;
    }
    close(fd);
}

// Answers the filter's notifications until no process uses the filter any more.
void supervise(int listener)
{
    for (;;) {
        pollfd wait_for{listener, POLLIN, 0};
        if (poll(&wait_for, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (!(wait_for.revents & POLLIN))
            return; // POLLHUP: the last process under the filter is gone
        seccomp_notif call{};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
            continue; // the caller died in between
        seccomp_notif_resp reply{};
        reply.id = call.id;
        answer_seek(listener, call, reply);
        (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &reply);
    }
}

int receive_fd(int socket)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, 0) <= 0)
        return -1;
    const cmsghdr *header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

int send_fd(int socket, int fd)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(socket, &message, 0) == 1 ? 0 : -1;
}

// The supervisor holds nothing of the command's world: no directory, no descriptor but the
// socket it gets the listener through and standard error for its complaints. A test may unmount
// what the command ran in the moment the command ends.
void run_supervisor(int socket)
{
    (void)prctl(PR_SET_NAME, "old_kernel_seek", 0, 0, 0);
    if (chdir("/") != 0)
        _exit(1);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
    }
    const int kept = fcntl(socket, F_DUPFD, 3);
    if (kept < 0)
        _exit(1);
    (void)close_range(3, static_cast<unsigned>(kept) - 1, 0);
    (void)close_range(static_cast<unsigned>(kept) + 1, UINT_MAX, 0);
    const int listener = receive_fd(kept);
    close(kept);
    if (listener >= 0)
        supervise(listener);
    _exit(0);
}

// Forks the supervisor as a grandchild and waits for the child between, so that the command
// (this process after exec) never sees it among its children. Returns the launcher's end of the
// socket the listener goes through.
int start_supervisor()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    const pid_t middle = fork();
    if (middle < 0) {
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
    if (middle == 0) {
        close(ends[0]);
        const pid_t supervisor = fork();
        if (supervisor == 0)
            run_supervisor(ends[1]);
        _exit(supervisor < 0 ? 1 : 0);
    }
    close(ends[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        close(ends[0]);
        return -1;
    }
    return ends[0];
}

int install_filter(int version, int supervisor_socket)
{
    const filter_program filter = build_filter(version);
    sock_fprog program{static_cast<unsigned short>(filter.code.size()),
                       const_cast<sock_filter *>(filter.code.data())};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    const unsigned flags = supervisor_socket >= 0 ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0;
    const long listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
    if (listener < 0)
        return -1;
    if (supervisor_socket < 0)
        return 0;
    const int sent = send_fd(supervisor_socket, static_cast<int>(listener));
    close(static_cast<int>(listener));
    close(supervisor_socket);
    return sent;
}

} // namespace

int main(int argc, char **argv)
{
    int version = 0;
    if (argc < 3 || parse_version(argv[1], &version) != 0) {
        std::fprintf(stderr, "usage: old_kernel_launcher VERSION COMMAND [ARG...]   (VERSION 3.0 or newer, "
                             "such as 3.4)\n");
        return 125;
    }
    int supervisor_socket = -1;
    if (supervisor_needed(version)) {
        supervisor_socket = start_supervisor();
        if (supervisor_socket < 0) {
            std::perror("old_kernel_launcher: supervisor");
            return 125;
        }
    }
    if (install_filter(version, supervisor_socket) != 0) {
        std::perror("old_kernel_launcher: seccomp filter");
        return 125;
    }
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "old_kernel_launcher: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return errno == ENOENT ? 127 : 126;
}
