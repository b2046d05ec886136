#include "commands/transform_command.h"

#include "commands/command_key.h"
#include "commands/command_summary.h"
#include "commands/in_place_swap.h"
#include "commands/interruptions.h"
#include "commands/operand_checks.h"
#include "commands/output_writing.h"
#include "commands/package_reading.h"
#include "keys/key_file_safety.h"
#include "text/package_reports.h"

#include "hazards/kernel_signal_mask.h"
#include "package/hand_over_rule.h"
#include "package/printed_line.h"
#include "package/reporting.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Where the new package goes: written into --output DIR, or swapped in over the package
// (--in-place). One of the two is set.
struct package_destination {
    output_writing *output = nullptr;
    in_place_swap *in_place = nullptr;
};

// Every interrupting signal held from hold() on, and let go when this goes: what was printed is
// flushed first, and a held interruption then takes its effect. Declared before the run, so that
// the run and its key are gone by then.
class interruptions_held
{
  public:
    interruptions_held() = default;
    interruptions_held(const interruptions_held &) = delete;
    interruptions_held &operator=(const interruptions_held &) = delete;

    void hold() { held = change_signal_mask(SIG_BLOCK, interrupting_set(), &before) == 0; }

    ~interruptions_held()
    {
        if (!held)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        (void)change_signal_mask(SIG_SETMASK, before, nullptr);
    }

  private:
    kernel_signal_set before = 0;
    bool held = false;
};

// Nothing is read with the key before the key file is known to lie apart from what is written,
// the operands are sound and the destination can be had. 0, or the status after a line.
int check_before_judging(const command_options &options, const package_destination &destination)
{
    std::string why;
    if (check_key_file_apart(options.key_path.c_str(), options.setup_dir.c_str(), flash_or_null(options),
                             why) != 0)
        return report_refusal(why + "; it would be overwritten, nothing done");
    if (check_operands(options) != 0)
        return exit_usage;
    if (destination.output != nullptr && check_output_writing(options, *destination.output, why) != 0)
        return report_refusal(why);
    if (destination.in_place != nullptr && check_in_place_swap(options, *destination.in_place, why) != 0)
        return report_refusal(why);
    return 0;
}

// The whole tree is judged before anything is made or written; an interruption meanwhile ends
// the tool at once, with nothing to clean up. Then the command's own refusal. 0, or the status
// after saying why.
int judge_before_writing(transform_run &transform, package_overview &overview)
{
    const command_options &options = transform.options;
    const cipher_key key = cipher_of(transform.key);
    overview_options judging = overview_options_for(options, &key);
    judging.content = transform.verb.content;
    judging.flash_image_followed = !options.output.empty();
    judging.excludes = options.excludes;
    if (take_package_overview(options.setup_dir.c_str(), flash_or_null(options), judging, overview) != 0)
        return refuse_unreadable_setup(options, errno);
    std::string why;
    if (check_key_file_not_in(options.key_path.c_str(), overview.names_by_identity, why) != 0)
        return report_refusal(why + "; it would be overwritten, nothing done");
    return transform.verb.refuse_before_writing(transform, overview);
}

// What the new copy needs: a socket cannot be made again, and in place the room comes first.
// 0, or the status after a line.
int check_what_the_copy_needs(const command_options &options, const package_destination &destination)
{
    tree_needs needs;
    if (measure_tree(options.setup_dir, needs) != 0)
        return refuse_unreadable_setup(options, errno);
    if (!needs.socket.empty())
        return report_refusal(needs.socket + ": a socket, which no copy can make again; nothing written");
    std::string why;
    if (destination.in_place != nullptr &&
        check_in_place_room(options, *destination.in_place, needs, why) != 0)
        return report_refusal(why);
    return 0;
}

// The device's hand-over rule on what the command made: the input's files, each as its copy came
// out, with check and patch files this run got out whole. Prints why not, one line a cause whose
// path no failing line named yet (a file that failed was named when it failed).
bool made_allows_hand_over(transform_run &transform)
{
    const command_options &options = transform.options;
    package_location made;
    made.setup_dir = options.setup_dir.c_str();
    made.setup_dir_may_be_link = true;
    made.flash_image = flash_or_null(options);
    made.flash_image_may_be_link = true;
    made.shown_setup = without_trailing_slashes(options.setup_dir);
    made.shown_flash = options.flash_image;
    std::vector<cause> causes;
    const int judged = judge_hand_over(transform.run, made, causes);
    for (const cause &c : causes)
        if (transform.failed_paths.count(c.path) == 0)
            report(transform.run, report_code::would_stop_hand_over, c.path.c_str(), 0, c.detail.c_str());
    return allows_hand_over(judged, causes);
}

// The copy put where its destination builds it. 0, or -1 with why.
int start_destination(transform_run &transform, const package_destination &destination, std::string &why)
{
    if (destination.output != nullptr)
        return start_output_writing(transform.options, *destination.output, transform.walk, why);
    start_in_place_swap(transform.options, *destination.in_place, transform.walk);
    return 0;
}

// The whole copy put in place: published into DIR, or swapped in; where says so for the summary.
// 0, or -1 with why.
int put_in_place(transform_run &transform, const package_destination &destination, std::string &where,
                 std::string &why)
{
    restore_metadata(transform.walk.copy);
    if (destination.in_place != nullptr) {
        where = " in place";
        return swap_in_place(transform, *destination.in_place, transform.walk, why);
    }
    if (publish_output_writing(*destination.output, transform.walk, why) != 0)
        return -1;
    where = " into " + transform.options.output;
    return 0;
}

// What was not put in place is thrown away (unless a failed swap had to keep both packages),
// and the lines say what came of the writing.
void finish_destination(transform_run &transform, const package_destination &destination, bool published,
                        const std::string &why)
{
    const command_options &options = transform.options;
    const std::string nothing_written = destination.output != nullptr
                                            ? "nothing written to " + options.output
                                            : "nothing written, the package is as it was";
    if (destination.in_place != nullptr && destination.in_place->outcome == swap_outcome::both_kept) {
        print_line(stderr, "package_tool: %s: %s\n", command_name(options.command), why.c_str());
    } else if (!published) {
        if (destination.output != nullptr)
            discard_output_writing(*destination.output);
        else
            discard_in_place_swap(*destination.in_place);
        if (transform.interrupted_by == 0)
            print_line(stderr, "package_tool: %s: %s: %s\n", command_name(options.command),
                       nothing_written.c_str(), why.c_str());
    }
    if (published)
        say_left_out(transform.walk.copy, options.output);
    if (transform.interrupted_by != 0)
        say_interrupted(transform, published ? "the new package is in place" : nothing_written);
}

// The new package built out of sight, the tree walked once with every file streamed into its
// copy, then put in place whole or discarded. Returns whether it was put in place.
bool write_new_package(transform_run &transform, const package_destination &destination, std::string &where)
{
    const command_options &options = transform.options;
    std::string why;
    if (start_destination(transform, destination, why) != 0) {
        report_refusal(why);
        transform.output_not_made = true;
        return false;
    }
    walk_into_copy(transform);
    const bool whole = copy_is_whole(transform);
    transform.allows_hand_over = transform.interrupted_by == 0 && made_allows_hand_over(transform);
    // encrypt writes no package that would not hand over, unless asked.
    const bool wanted =
        options.command != tool_command::encrypt || transform.allows_hand_over || options.allow_failing;
    bool published = false;
    if (whole && wanted)
        published = put_in_place(transform, destination, where, why) == 0;
    else
        why = "not everything came out whole (see above)";
    finish_destination(transform, destination, published, why);
    return published;
}

// What did not come out whole, or would stop the hand-over: the status is 1. Links, and special
// files away from check, patch and the image, are notes only.
bool run_failed(const transform_run &transform)
{
    const package_run &run = transform.run;
    return reported(run, outcome::cipher_failure) + reported(run, outcome::file_failure) != 0 ||
           !transform.allows_hand_over || !transform.walk.flash_image_whole || transform.scripts_would_fail ||
           transform.walk.left_out_changed;
}

} // namespace

int run_transform(const command_options &options, const transform_verb &verb)
{
    output_writing output;
    in_place_swap in_place;
    package_destination destination;
    if (options.output.empty())
        destination.in_place = &in_place;
    else
        destination.output = &output;
    const int refused = check_before_judging(options, destination);
    if (refused != 0)
        return refused;
    interruptions_held held;
    transform_run transform(options, verb);
    if (load_key_file(options, transform.key) != 0)
        return exit_usage;
    package_overview overview;
    int status = judge_before_writing(transform, overview);
    if (status == 0)
        status = check_what_the_copy_needs(options, destination);
    if (status != 0)
        return status;
    // From here on, every interrupting signal is held and acted on between entries and chunks.
    held.hold();
    start_writing_or_reading(transform);
    std::string where;
    const bool written = write_new_package(transform, destination, where);
    std::fflush(stdout);
    if (options.command != tool_command::encrypt)
        print_hints(transform, overview);
    const bool failed = run_failed(transform) || !written || transform.interrupted_by != 0;
    if (transform.interrupted_by == 0)
        print_summary(transform, failed && !written ? "" : where.c_str());
    // An --output that could not be made is refused like one checked before: nothing written.
    return transform.output_not_made ? exit_usage : failed ? exit_failed : exit_ok;
}
