/*
 * Checks, makes, fills and publishes or discards the --output directory, and holds small path
 * helpers. check_output runs first and only inspects; it stores DIR's name and an open parent
 * descriptor in output_target. make_output then makes or reopens DIR and a hidden 0700 build
 * directory inside it. The build ends in one of two calls. publish_output moves the image and then
 * setup into DIR without replacing anything, then removes the emptied build directory.
 * discard_output removes the build directory and DIR when this run made it.
 */
#include "output/output_directory.h"

#include "files/directory_walk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace
{

// why, and the failure.
int refused(std::string &why, std::string text)
{
    why = std::move(text);
    return -1;
}

// Whether the directory open at fd lists nothing but "." and "..".
bool lists_nothing(int fd)
{
    // fdopendir takes over the descriptor and reads from its offset, so a second descriptor is
    // opened and the caller's fd keeps its state; when fdopendir fails the descriptor is still
    // ours and is closed here.
    const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const directory_handle entries(listing >= 0 ? fdopendir(listing) : nullptr);
    if (!entries) {
        if (listing >= 0)
            close(listing);
        return false;
    }
    for (const dirent *entry; (entry = readdir(entries.get())) != nullptr;)
        if (!is_dot_or_dot_dot(entry->d_name))
            return false;
    return true;
}

// Whether this process may make entries in the directory open at fd: its permissions for the
// effective user, and a file system that is not read-only (EROFS). errno set when not.
bool may_write_in(int fd)
{
    return faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

#ifndef RENAME_NOREPLACE
// Fallback for C library headers without the macro, so renameat2 can still be asked not to
// replace.
constexpr unsigned rename_noreplace = 1;
#else
constexpr unsigned rename_noreplace = RENAME_NOREPLACE;
#endif

} // namespace

int check_output(const std::string &output, const std::string &setup_dir, output_target &target,
                 std::string &why)
{
    target.shown = output;
    std::string parent;
    split_path(output, parent, target.name);
    if (target.name.empty() || target.name == "." || target.name == "..")
        return refused(why, "--output " + output + " must name a new or empty directory");
    target.parent.reset(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.parent.valid())
        return refused(why, "the parent of --output " + output + ": " + std::strerror(errno));
    std::string real_parent;
    const std::string setup = real_path(setup_dir.c_str());
    // Example: parent "/" and name "out" compare as "/out", not "//out". When the real parent or
    // setup_dir cannot be resolved, the containment check is skipped.
    if (opened_path(target.parent.get(), real_parent) && !setup.empty() &&
        lies_inside(setup, (real_parent == "/" ? "" : real_parent) + "/" + target.name))
        return refused(why, "--output " + output + " lies inside " + setup_dir);
    struct stat st {
    };
    if (fstatat(target.parent.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return refused(why, "--output " + output + ": " + std::strerror(errno));
        // DIR will be made in its parent: a parent that cannot take it (read-only, not ours) is
        // refused now, before anything is judged or made.
        if (!may_write_in(target.parent.get()))
            return refused(why, "cannot make --output " + output + ": " + std::strerror(errno));
        return 0;
    }
    // O_NOFOLLOW makes a symbolic link at DIR fail to open, so it is refused like any
    // non-directory.
    const owned_descriptor existing(
        openat(target.parent.get(), target.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!existing.valid() || !lists_nothing(existing.get()))
        return refused(why, "--output " + output + " exists and is not an empty directory");
    if (!may_write_in(existing.get()))
        return refused(why, "cannot write into --output " + output + ": " + std::strerror(errno));
    return 0;
}

int make_output(output_target &target, std::string &why)
{
    const std::string &output = target.shown;
    // EEXIST is accepted because check_output allowed an existing empty directory; emptiness is
    // checked again below since DIR may have changed since the check.
    if (mkdirat(target.parent.get(), target.name.c_str(), 0755) == 0)
        target.created = true;
    else if (errno != EEXIST)
        return refused(why, "cannot make --output " + output + ": " + std::strerror(errno));
    target.directory.reset(
        openat(target.parent.get(), target.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const bool empty = target.directory.valid() && lists_nothing(target.directory.get());
    // Kind is empty here, so the name is the prefix followed by the random digits.
    target.hidden = hidden_name("");
    const bool usable = empty && mkdirat(target.directory.get(), target.hidden.c_str(), 0700) == 0;
    // Kept before openat and unlinkat below can overwrite errno.
    const int error = errno;
    if (usable)
        target.build.reset(openat(target.directory.get(), target.hidden.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!usable || !target.build.valid()) {
        if (usable)
            (void)unlinkat(target.directory.get(), target.hidden.c_str(), AT_REMOVEDIR);
        if (target.created)
            (void)unlinkat(target.parent.get(), target.name.c_str(), AT_REMOVEDIR);
        // Cleared so that a later discard_output does not try to remove DIR again.
        target.created = false;
        return refused(why, !target.directory.valid() || !empty
                                ? "--output " + output + " exists and is not an empty directory"
                                : "cannot write into --output " + output + ": " + std::strerror(error));
    }
    target.build_path = descriptor_path(target.build.get());
    return 0;
}

// Unlinking without AT_REMOVEDIR comes first. Linux answers EISDIR for a directory, and POSIX
// allows EPERM; only those errors lead into the entry. Other failures are not reported, and true
// is returned unless stop was asked. Stop is checked before each entry, so a stop can leave a
// partly emptied tree.
bool remove_tree_at(int parent, const char *name, const removal_stop &stop)
{
    // Made writable through an O_PATH descriptor, which opens whatever its mode; chmod reaches
    // the directory itself through the descriptor's /proc path.
    const owned_descriptor found(openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (found.valid()) {
        (void)chmod(descriptor_path(found.get()).c_str(), 0700);
        const int listing = openat(found.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const directory_handle entries(listing >= 0 ? fdopendir(listing) : nullptr);
        if (!entries && listing >= 0)
            close(listing);
        for (const dirent *entry; entries && (entry = readdir(entries.get())) != nullptr;) {
            if (is_dot_or_dot_dot(entry->d_name))
                continue;
            if (stop.asked != nullptr && stop.asked(stop.context))
                return false;
            if (unlinkat(dirfd(entries.get()), entry->d_name, 0) != 0 &&
                (errno == EISDIR || errno == EPERM) &&
                !remove_tree_at(dirfd(entries.get()), entry->d_name, stop))
                return false;
        }
    }
    (void)unlinkat(parent, name, AT_REMOVEDIR);
    return true;
}

void discard_output(output_target &target)
{
    // DIR was empty when the hidden directory was made, so removing it first lets the rmdir of a
    // DIR made by this run succeed.
    if (target.directory.valid() && !target.hidden.empty())
        (void)remove_tree_at(target.directory.get(), target.hidden.c_str());
    if (target.created)
        (void)unlinkat(target.parent.get(), target.name.c_str(), AT_REMOVEDIR);
}

int rename_without_replacing(int from_directory, const char *from, int to_directory, const char *to)
{
    if (syscall(SYS_renameat2, from_directory, from, to_directory, to, rename_noreplace) == 0)
        return 0;
    // Only ENOSYS and EINVAL mean renameat2 or its flag is unsupported. Any other error, such as
    // EEXIST for a taken name, is returned as is.
    if (errno != ENOSYS && errno != EINVAL)
        return -1;
    struct stat st {
    };
    if (fstatat(from_directory, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        // A link fails on a taken name: the new name appears whole, then the old one goes.
        if (linkat(from_directory, from, to_directory, to, 0) != 0)
            return -1;
        (void)unlinkat(from_directory, from, 0);
        return 0;
    }
    // A directory replaces only an empty directory: claim the name with one first.
    if (mkdirat(to_directory, to, 0700) != 0)
        return -1;
    if (renameat(from_directory, from, to_directory, to) == 0)
        return 0;
    const int error = errno;
    (void)unlinkat(to_directory, to, AT_REMOVEDIR);
    errno = error;
    return -1;
}

int publish_output(output_target &target, const std::string &flash_name)
{
    const int build = target.build.get(), directory = target.directory.get();
    if (!flash_name.empty() &&
        rename_without_replacing(build, flash_name.c_str(), directory, flash_name.c_str()) != 0)
        return -1;
    if (rename_without_replacing(build, "setup", directory, "setup") != 0) {
        const int error = errno;
        if (!flash_name.empty())
            (void)rename_without_replacing(directory, flash_name.c_str(), build, flash_name.c_str());
        errno = error;
        return -1;
    }
    (void)unlinkat(directory, target.hidden.c_str(), AT_REMOVEDIR);
    return 0;
}

std::string hidden_name(const std::string &kind)
{
    // Seeded from random_device on each call, so successive names do not repeat a fixed sequence.
    std::mt19937_64 random(std::random_device{}());
    char hex[16];
    // Masking to 48 bits gives exactly 12 hex digits, and hex[16] holds them plus the terminator.
    std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
    return hidden_prefix + kind + hex;
}

std::string base_name(std::string path)
{
    path = without_trailing_slashes(std::move(path));
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is kept; "a/b/"
    // gives "b".
    return path.substr(path.rfind('/') + 1);
}

void split_path(const std::string &path, std::string &directory, std::string &name)
{
    const std::string trimmed = without_trailing_slashes(path);
    const std::size_t slash = trimmed.rfind('/');
    name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // Examples: "x" gives "." and "x"; "/x" gives "/" and "x"; "a/b/" gives "a" and "b".
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
}

std::string joined_path(const std::string &directory, const std::string &name)
{
    // An empty directory yields the name alone, and "/" yields "/name" without a doubled slash.
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}
