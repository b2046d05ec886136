#include "commands/in_place_swap.h"

#include "commands/interruptions.h"
#include "commands/operand_checks.h"

#include "hazards/kernel_signal_mask.h"
#include "package/printed_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

int check_in_place_swap(const command_options &options, in_place_swap &in_place, std::string &why)
{
    // Locked from before the judging to the end; a leftover is named, never used.
    if (check_swappable(options.setup_dir, options.flash_image, in_place.swap, why) != 0 ||
        lock_swap(in_place.swap, why) != 0)
        return -1;
    name_leftovers(in_place.swap);
    return 0;
}

int check_in_place_room(const command_options &options, const in_place_swap &in_place,
                        const tree_needs &needs, std::string &why)
{
    const char *const flash = flash_or_null(options);
    struct stat image {
    };
    return check_room(in_place.swap, needs, flash != nullptr && stat(flash, &image) == 0 ? image.st_size : 0,
                      why);
}

void start_in_place_swap(const command_options &options, in_place_swap &in_place, copy_walk &walk)
{
    name_new_copies(in_place.swap);
    walk.setup_target = new_tree_path(in_place.swap);
    if (!options.flash_image.empty())
        walk.flash_target = new_image_path(in_place.swap);
}

namespace
{

// A signal during the removal of the old copies lets it finish: the first is taken from the
// pending ones (and raised again afterwards), so that a second one stops the removal.
bool second_signal(void *context)
{
    command_run &command = *static_cast<command_run *>(context);
    if (command.interrupted_by != 0)
        return pending_interruption() != 0;
    command.interrupted_by = take_pending_interruption();
    if (command.interrupted_by != 0)
        print_line(stderr,
                   "package_tool: %s: %s: the new package is in place; removing the old copy, a second "
                   "signal stops that\n",
                   command_name(command.options.command), signal_text(command.interrupted_by).c_str());
    return false;
}

// The old copies, now at the hidden names, removed unless a second signal stops that; a signal
// taken meanwhile is raised again, held, to take its effect when the command ends.
void remove_old_package(command_run &command, const in_place_swap &in_place)
{
    std::string left;
    removal_stop stop;
    stop.asked = second_signal;
    stop.context = &command;
    if (!second_signal(&command) && !remove_old_copies(in_place.swap, stop, left))
        print_line(stderr,
                   "package_tool: %s: a second signal stopped the removal of the old copy: it stays as %s\n",
                   command_name(command.options.command), left.c_str());
    if (command.interrupted_by != 0)
        raise_signal(command.interrupted_by);
}

} // namespace

// Every interrupting signal is held already (from the judging's end) and not looked at until
// the swap is over.
int swap_in_place(command_run &command, in_place_swap &in_place, const copy_walk &walk, std::string &why)
{
    package_swap &swap = in_place.swap;
    restore_root_metadata(walk.copy, swap.setup_parent.get(), swap.new_tree.c_str());
    if (sync_new_copies(walk.copy, swap) != 0) {
        why = "cannot write the new copies out: " + std::string(std::strerror(errno));
        return -1;
    }
    // The last moment at which an interruption leaves the package as it was.
    if (interruption_pending(command))
        return -1;
    in_place.outcome = swap_in(swap, why);
    if (in_place.outcome != swap_outcome::swapped)
        return -1;
    remove_old_package(command, in_place);
    return 0;
}

void discard_in_place_swap(const in_place_swap &in_place)
{
    discard_new_copies(in_place.swap);
}
