/*
 * Runs an --output write in order: the check picks the image's name and checks the target, the
 * start makes the build directory and points the walk into it, then publish moves it into place or
 * discard throws it away.
 */
#include "commands/output_writing.h"

#include <cerrno>
#include <cstring>

int check_output_writing(const command_options &options, output_writing &writing, std::string &why)
{
    if (!options.flash_image.empty())
        writing.flash_name = base_name(options.flash_image);
    // The tree is written as setup beside the image, so an image of that name would take the same
    // place.
    if (writing.flash_name == "setup") {
        why = "FLASH_IMAGE cannot be called setup in --output";
        return -1;
    }
    return check_output(options.output, options.setup_dir, writing.target, why);
}

int start_output_writing(const command_options &options, output_writing &writing, copy_walk &walk,
                         std::string &why)
{
    if (make_output(writing.target, why) != 0)
        return -1;
    walk.setup_target = writing.target.build_path + "/setup";
    if (!options.flash_image.empty())
        walk.flash_target = writing.target.build_path + "/" + writing.flash_name;
    return 0;
}

int publish_output_writing(output_writing &writing, const copy_walk &walk, std::string &why)
{
    if (publish_output(writing.target, writing.flash_name) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    // Only now: a read-only root could not have been moved into place.
    restore_root_metadata(walk.copy, writing.target.directory.get(), "setup");
    return 0;
}

void discard_output_writing(output_writing &writing)
{
    discard_output(writing.target);
}
