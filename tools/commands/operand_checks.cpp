#include "commands/operand_checks.h"

#include "output/output_directory.h"
#include "text/package_reports.h"

#include "files/file_access.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

const char *flash_or_null(const command_options &options)
{
    return options.flash_image.empty() ? nullptr : options.flash_image.c_str();
}

namespace
{

// A path with the directories leading to it resolved and a link at its own name not followed:
// what the path itself names. Empty when it cannot be had.
std::string own_real_path(const std::string &path)
{
    std::string directory, name;
    split_path(path, directory, name);
    if (name.empty() || name == "." || name == "..")
        return real_path(without_trailing_slashes(path).c_str());
    const std::string resolved = real_path(directory.c_str());
    if (resolved.empty())
        return {};
    return (resolved == "/" ? resolved : resolved + "/") + name;
}

} // namespace

// Each operand is judged by its own path: a link at FLASH_IMAGE is judged as the camera judges
// it, by where the link itself stands.
int check_operands(const command_options &options)
{
    struct stat st {
    };
    if (stat(options.setup_dir.c_str(), &st) != 0) {
        print_file_problem(options.setup_dir,
                           std::string("SETUP_DIR cannot be opened: ") + std::strerror(errno));
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        print_file_problem(options.setup_dir, "SETUP_DIR is not a directory");
        return -1;
    }
    if (!options.flash_image.empty()) {
        if (lstat(options.flash_image.c_str(), &st) != 0) {
            print_file_problem(options.flash_image,
                               std::string("FLASH_IMAGE cannot be looked at: ") + std::strerror(errno));
            return -1;
        }
        const std::string setup = real_path(options.setup_dir.c_str());
        const std::string image = own_real_path(options.flash_image);
        if (!setup.empty() && !image.empty() && lies_inside(setup, image)) {
            print_file_problem(options.flash_image,
                               "FLASH_IMAGE lies inside SETUP_DIR: the camera keeps them apart");
            return -1;
        }
    }
    return 0;
}

int refuse_unreadable_setup(const command_options &options, int error)
{
    return report_refusal("cannot read SETUP_DIR " + options.setup_dir + ": " + std::strerror(error));
}
