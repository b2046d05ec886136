#include "package/camera_links.h"

#include "files/file_access.h"
#include "package/ramdisk_layout.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using components = std::vector<std::string>;

// The longest link target the kernel stores, with room to tell a longer one apart.
constexpr std::size_t link_target_buffer_size = PATH_MAX;

components split_path(std::string_view path)
{
    components parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

components setup_components()
{
    return split_path(setup_directory_path);
}

std::string joined(const components &parts, std::size_t from = 0)
{
    std::string text;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from)
            text += '/';
        text += parts[i];
    }
    return text;
}

std::string camera_path_of(const components &position)
{
    return "/" + joined(position);
}

// Whether position is the setup directory or lies below it.
bool is_inside(const components &position)
{
    const components &setup = setup_components();
    if (position.size() < setup.size())
        return false;
    for (std::size_t i = 0; i < setup.size(); ++i)
        if (position[i] != setup[i])
            return false;
    return true;
}

// Whether position is a directory that holds the setup directory (/, /mnt, /mnt/ramdisk): the
// camera has them, and their only child known here is the next one toward the setup directory.
bool is_setup_ancestor(const components &position)
{
    const components &setup = setup_components();
    if (position.size() >= setup.size())
        return false;
    for (std::size_t i = 0; i < position.size(); ++i)
        if (position[i] != setup[i])
            return false;
    return true;
}

// The state of one resolution: the camera directory reached, the descriptors of its directories
// below the setup directory, and the components still to resolve (the next one last).
struct camera_walk {
    int setup_directory;
    components position;
    std::vector<owned_descriptor> opened;
    components remaining;
    int links_followed = 0;

    int current_directory() const { return opened.empty() ? setup_directory : opened.back().get(); }

    // Puts a link target's components in front of what remains. A trailing slash asks for a
    // directory: a "." after the last component makes a non-directory fail there.
    void push_target(std::string_view target)
    {
        if (target.size() > 1 && target.back() == '/')
            remaining.emplace_back(".");
        components parts = split_path(target);
        for (auto part = parts.rbegin(); part != parts.rend(); ++part)
            remaining.push_back(std::move(*part));
    }

    // The camera path reached with name added, then the rest still to resolve.
    std::string path_with_rest(const std::string &name) const
    {
        components parts = position;
        parts.push_back(name);
        for (auto part = remaining.rbegin(); part != remaining.rend(); ++part)
            parts.push_back(*part);
        return camera_path_of(parts);
    }

    std::string path_of(const std::string &name) const
    {
        components parts = position;
        parts.push_back(name);
        return camera_path_of(parts);
    }
};

camera_link_outcome stop(camera_link_resolution &resolution, camera_link_outcome outcome,
                         std::string camera_path, std::string reason = {})
{
    resolution.outcome = outcome;
    resolution.camera_path = std::move(camera_path);
    resolution.reason = std::move(reason);
    return outcome;
}

camera_link_outcome found_inside(camera_link_resolution &resolution, const components &position,
                                 const struct stat &status)
{
    const std::size_t setup_depth = setup_components().size();
    resolution.relative_path = position.size() > setup_depth ? joined(position, setup_depth) : ".";
    resolution.status = status;
    return stop(resolution, camera_link_outcome::inside, camera_path_of(position));
}

std::string with_error(const std::string &text, int error)
{
    return text + ": " + std::strerror(error);
}

// A path below the setup directory as the walk builds it: names joined by single slashes, none of
// them "." or "..".
bool is_entry_path(std::string_view path)
{
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    for (const std::string &name : split_path(path))
        if (name == "." || name == "..")
            return false;
    return path.front() != '/' && path.back() != '/' && path.find("//") == std::string_view::npos;
}

} // namespace

camera_link_outcome resolve_camera_entry_at(int setup_directory, std::string_view entry_path,
                                            camera_link_resolution &resolution)
{
    resolution = camera_link_resolution{};
    if (!is_entry_path(entry_path))
        return stop(resolution, camera_link_outcome::broken, setup_directory_path,
                    "\"" + std::string(entry_path) + "\" is not a path below the setup directory");

    camera_walk walk{setup_directory, setup_components(), {}, {}};
    walk.push_target(entry_path);
    while (!walk.remaining.empty()) {
        // Until a link is followed, a missing name is the entry's own absence.
        const bool looking_at_entry = walk.links_followed == 0;
        const std::string name = std::move(walk.remaining.back());
        walk.remaining.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            // On the directory reached, after the links that led there, as the kernel does.
            if (walk.position.size() > setup_components().size())
                walk.opened.pop_back();
            if (!walk.position.empty())
                walk.position.pop_back();
            continue;
        }
        if (!is_inside(walk.position)) {
            if (is_setup_ancestor(walk.position) && name == setup_components()[walk.position.size()]) {
                walk.position.push_back(name);
                continue;
            }
            // The camera's own filesystem from here on, unknown on the workstation.
            return stop(resolution, camera_link_outcome::leads_out, walk.path_with_rest(name));
        }

        const int directory = walk.current_directory();
        struct stat status {
        };
        if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            const std::string path = walk.path_of(name);
            if (error == ENOENT && looking_at_entry)
                return stop(resolution, camera_link_outcome::absent, path);
            if (error == ENOENT)
                return stop(resolution, camera_link_outcome::broken, path, path + " does not exist");
            return stop(resolution, camera_link_outcome::broken, path,
                        with_error("cannot look at " + path, error));
        }

        if (S_ISLNK(status.st_mode)) {
            const std::string path = walk.path_of(name);
            if (++walk.links_followed > camera_link_limit)
                return stop(resolution, camera_link_outcome::broken, path,
                            "more than " + std::to_string(camera_link_limit) + " links at " + path +
                                " (a loop?)");
            char target[link_target_buffer_size];
            const ssize_t length = readlinkat(directory, name.c_str(), target, sizeof target);
            if (length < 0)
                return stop(resolution, camera_link_outcome::broken, path,
                            with_error("cannot read the link " + path, errno));
            if (static_cast<std::size_t>(length) == sizeof target)
                return stop(resolution, camera_link_outcome::broken, path,
                            "the link " + path + " is too long");
            if (length == 0)
                return stop(resolution, camera_link_outcome::broken, path, "the link " + path + " is empty");
            const std::string_view target_text(target, static_cast<std::size_t>(length));
            if (target_text.front() == '/') {
                walk.position.clear();
                walk.opened.clear();
            }
            walk.push_target(target_text);
            continue;
        }

        if (walk.remaining.empty()) {
            walk.position.push_back(name);
            return found_inside(resolution, walk.position, status);
        }
        if (!S_ISDIR(status.st_mode)) {
            const std::string path = walk.path_of(name);
            return stop(resolution, camera_link_outcome::broken, path,
                        with_error("cannot go through " + path, ENOTDIR));
        }
        owned_descriptor next(openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid()) {
            const std::string path = walk.path_of(name);
            return stop(resolution, camera_link_outcome::broken, path,
                        with_error("cannot open " + path, errno));
        }
        walk.opened.push_back(std::move(next));
        walk.position.push_back(name);
    }

    // Ended on a directory reached through "." or "..", or on a path such as /mnt/ramdisk.
    if (!is_inside(walk.position))
        return stop(resolution, camera_link_outcome::leads_out, camera_path_of(walk.position));
    struct stat status {
    };
    if (fstat(walk.current_directory(), &status) != 0)
        return stop(resolution, camera_link_outcome::broken, camera_path_of(walk.position),
                    with_error("cannot look at " + camera_path_of(walk.position), errno));
    return found_inside(resolution, walk.position, status);
}

camera_link_outcome resolve_camera_entry(const char *setup_dir, std::string_view entry_name,
                                         camera_link_resolution &resolution)
{
    const owned_descriptor setup(open(setup_dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!setup.valid()) {
        const int error = errno;
        resolution = camera_link_resolution{};
        return stop(resolution, camera_link_outcome::broken, setup_directory_path,
                    with_error(std::string("cannot open the setup directory ") + setup_dir, error));
    }
    return resolve_camera_entry_at(setup.get(), entry_name, resolution);
}

const char *camera_link_name(camera_link_outcome outcome)
{
    switch (outcome) {
    case camera_link_outcome::absent:
        return "absent";
    case camera_link_outcome::inside:
        return "inside";
    case camera_link_outcome::leads_out:
        return "leads_out";
    case camera_link_outcome::broken:
        return "broken";
    }
    return "?";
}
