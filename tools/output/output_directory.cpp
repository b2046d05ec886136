#include "output/output_directory.h"

#include "files/directory_walk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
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

} // namespace

int prepare_output(const std::string &output, const std::string &setup_dir, output_target &target,
                   std::string &why)
{
    std::string parent = without_trailing_slashes(output);
    const std::size_t slash = parent.rfind('/');
    target.name = slash == std::string::npos ? parent : parent.substr(slash + 1);
    parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
    if (target.name.empty() || target.name == "." || target.name == "..")
        return refused(why, "--output " + output + " must name a new or empty directory");
    target.parent.reset(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.parent.valid())
        return refused(why, "the parent of --output " + output + ": " + std::strerror(errno));
    std::string real_parent;
    const std::string setup = real_path(setup_dir.c_str());
    if (opened_path(target.parent.get(), real_parent) && !setup.empty() &&
        lies_inside(setup, (real_parent == "/" ? "" : real_parent) + "/" + target.name))
        return refused(why, "--output " + output + " lies inside " + setup_dir);
    if (mkdirat(target.parent.get(), target.name.c_str(), 0755) == 0)
        target.created = true;
    else if (errno != EEXIST)
        return refused(why, "cannot make --output " + output + ": " + std::strerror(errno));
    target.directory.reset(
        openat(target.parent.get(), target.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool empty = false;
    if (target.directory.valid()) {
        const int listing = openat(target.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const directory_handle entries(listing >= 0 ? fdopendir(listing) : nullptr);
        if (entries) {
            empty = true;
            for (const dirent *entry; (entry = readdir(entries.get())) != nullptr;)
                empty = empty && is_dot_or_dot_dot(entry->d_name);
        } else if (listing >= 0) {
            close(listing);
        }
    }
    std::mt19937_64 random(std::random_device{}());
    char hidden[32];
    std::snprintf(hidden, sizeof hidden, ".package_tool-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
    target.hidden = hidden;
    const bool usable = target.directory.valid() && empty &&
                        mkdirat(target.directory.get(), target.hidden.c_str(), 0700) == 0;
    const int error = errno;
    if (usable)
        target.build.reset(openat(target.directory.get(), target.hidden.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!usable || !target.build.valid()) {
        if (usable)
            (void)unlinkat(target.directory.get(), target.hidden.c_str(), AT_REMOVEDIR);
        if (target.created)
            (void)unlinkat(target.parent.get(), target.name.c_str(), AT_REMOVEDIR);
        target.created = false;
        return refused(why, !target.directory.valid() || !empty
                                ? "--output " + output + " exists and is not an empty directory"
                                : "cannot write into --output " + output + ": " + std::strerror(error));
    }
    target.build_path = descriptor_path(target.build.get());
    return 0;
}

void discard_output(output_target &target)
{
    // The build directory's entries through its descriptor; remove_all never follows a link.
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(target.build_path, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    (void)unlinkat(target.directory.get(), target.hidden.c_str(), AT_REMOVEDIR);
    if (target.created)
        (void)unlinkat(target.parent.get(), target.name.c_str(), AT_REMOVEDIR);
}

int publish_output(output_target &target, const std::string &flash_name)
{
    if (!flash_name.empty() &&
        renameat(target.build.get(), flash_name.c_str(), target.directory.get(), flash_name.c_str()) != 0)
        return -1;
    if (renameat(target.build.get(), "setup", target.directory.get(), "setup") != 0) {
        if (!flash_name.empty())
            (void)renameat(target.directory.get(), flash_name.c_str(), target.build.get(),
                           flash_name.c_str());
        return -1;
    }
    (void)unlinkat(target.directory.get(), target.hidden.c_str(), AT_REMOVEDIR);
    return 0;
}

std::string base_name(std::string path)
{
    path = without_trailing_slashes(std::move(path));
    return path.substr(path.rfind('/') + 1);
}

std::string joined_path(const std::string &directory, const std::string &name)
{
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}
