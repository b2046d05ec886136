// package_tool: builds, opens and checks firmware packages on a workstation, with the same
// walk, cipher loop and messages as the device tool. Every command checks everything it can
// before it writes anything, ends with one summary line on standard error, and keeps standard
// output for the lines of its messages tables (and info's table or JSON).
#include "command_line.h"
#include "encrypt_file.h"
#include "hex_text.h"
#include "key_file.h"
#include "key_file_safety.h"
#include "key_tables.h"
#include "output_tree.h"
#include "package_overview.h"
#include "package_reports.h"
#include "progress_display.h"

#include "decrypt/decrypt.h"
#include "decrypt/directory_walk.h"
#include "decrypt/file_access.h"
#include "decrypt/handled_files.h"
#include "decrypt/kernel_signal_mask.h"
#include "decrypt/printed_name.h"
#include "decrypt/ramdisk_layout.h"
#include "decrypt/reporting.h"
#include "decrypt/tree_walk.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

constexpr auto trailer_size = static_cast<std::size_t>(flash_image_trailer_length);

// The signals a user or a build system ends a command with. They are held from the first write
// to the end, and noticed between files: the command then says how far it got, cleans up what
// it can, and lets the signal take its default effect (the shell sees 128 + N).
constexpr std::array<int, 12> interrupting_signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2,
                                                      SIGALRM, SIGXCPU, SIGXFSZ, SIGPWR,  SIGVTALRM, SIGPROF};

kernel_signal_set interrupting_set()
{
    kernel_signal_set set = 0;
    for (const int signal_number : interrupting_signals)
        if (!signal_is_ignored(signal_number))
            set |= signal_bit(signal_number);
    return set;
}

// The first held signal that is pending, or 0.
int pending_interruption()
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return 0;
    for (const int signal_number : interrupting_signals)
        if (sigismember(&pending, signal_number) == 1)
            return signal_number;
    return 0;
}

using file_handler = int (*)(struct command_run &command, owned_descriptor fd, const char *path,
                             bool flash_image);

// One command's run: what the command line asked, the key it loaded (here only), the run's
// record and what the summary says. Every handler is given it.
struct command_run {
    explicit command_run(const command_options &given) : options(given) {}

    const command_options &options;
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    std::array<unsigned char, trailer_size> trailer{};
    package_run run;
    file_handler handler = nullptr;
    int open_flags = O_RDONLY;
    progress_display progress;
    long long started_ns = 0;
    int files_whole = 0;
    long long bytes_whole = 0;
    bool flash_image_whole = true; // no image given, or it came out whole
    int interrupted_by = 0;

    cipher_key cipher() const { return {key.data(), iv.data()}; }
    bool writes() const
    {
        return options.command == tool_command::encrypt || options.command == tool_command::decrypt;
    }
};

int load_key(command_run &command)
{
    package_key_material material;
    std::string error;
    if (read_key_file(command.options.key_path, material, error) != 0) {
        print_line(stderr, "package_tool: bad key file %s\n", error.c_str());
        return -1;
    }
    std::memcpy(command.key.data(), material.key.data(), command.key.size());
    std::memcpy(command.iv.data(), material.iv.data(), command.iv.size());
    OPENSSL_cleanse(material.key.data(), material.key.size());
    OPENSSL_cleanse(&material.key_hex[0], material.key_hex.size());
    return 0;
}

// The key (when the command takes one) and the trailer --trailer gave, checked already by the
// command line. 0, or -1 after saying why.
int load_key_and_trailer(command_run &command, bool with_key)
{
    if (with_key && load_key(command) != 0)
        return -1;
    if (command.options.trailer == trailer_request::exact)
        (void)decode_hex(command.options.trailer_hex, command.trailer.data(), command.trailer.size());
    return 0;
}

long long trailer_length_of(const command_run &command)
{
    return command.options.trailer == trailer_request::none ? 0 : flash_image_trailer_length;
}

// decrypt and verify with --trailer HEX16: the image must end in exactly those bytes.
int check_trailer_bytes(command_run &command, int fd, const char *path)
{
    if (command.options.trailer != trailer_request::exact)
        return 0;
    struct stat st {
    };
    std::array<unsigned char, trailer_size> found{};
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(trailer_size) ||
        pread(fd, found.data(), found.size(), st.st_size - static_cast<off_t>(trailer_size)) !=
            static_cast<ssize_t>(trailer_size) ||
        found != command.trailer) {
        report_trailer_differs(command.run, path);
        return -1;
    }
    return 0;
}

int encrypt_file(command_run &command, owned_descriptor fd, const char *path, bool flash_image)
{
    const bool append = flash_image && command.options.trailer == trailer_request::exact;
    return encrypt_descriptor_in_place(command.run, command.cipher(), std::move(fd), path,
                                       append ? command.trailer.data() : nullptr);
}

int decrypt_file(command_run &command, owned_descriptor fd, const char *path, bool flash_image)
{
    if (flash_image && check_trailer_bytes(command, fd.get(), path) != 0)
        return -1;
    return decrypt_descriptor_in_place(command.run, command.cipher(), std::move(fd), path,
                                       flash_image ? trailer_length_of(command) : 0);
}

// Checks what the device checks before it writes: length and final padding.
int verify_file(command_run &command, owned_descriptor fd, const char *path, bool flash_image)
{
    package_run &run = command.run;
    struct stat st {
    };
    if (status_of(fd.get(), &st) != 0) {
        report_would_fail_error(run, path, "cannot read its status", errno);
        return -1;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        report_would_fail_empty(run, path);
        return -1;
    }
    if (flash_image && check_trailer_bytes(command, fd.get(), path) != 0)
        return -1;
    const long long trailer = flash_image ? trailer_length_of(command) : 0;
    const mapped_file file = map_whole_file(run, std::move(fd), path, &st, PROT_READ);
    if (file.map == MAP_FAILED)
        return -1;
    ERR_clear_error();
    if (check_final_block(command.cipher(), file.bytes(), st.st_size - trailer) != 0) {
        report_would_fail_cipher(run, path);
        return -1;
    }
    return 0;
}

const char *past_tense(tool_command command)
{
    switch (command) {
    case tool_command::encrypt:
        return "encrypted";
    case tool_command::decrypt:
        return "decrypted";
    default:
        return "checked";
    }
}

// Every file the command handles passes here: what came out whole is recorded (the hand-over
// check and the summary read it), and a held interruption is noticed after the file.
int handle_file(command_run &command, owned_descriptor fd, const char *path, bool flash_image)
{
    struct stat st {
    };
    const bool known = fstat(fd.get(), &st) == 0;
    begin_progress_file(command.progress, path, progress_clock_ns());
    const int result = command.handler(command, std::move(fd), path, flash_image);
    end_progress_line(command.progress);
    if (result == 0 && known) {
        record_whole_file(command.run, st);
        ++command.files_whole;
        command.bytes_whole += st.st_size;
        if (command.options.verbose)
            print_line(stderr, "%s %s\n", past_tense(command.options.command), path);
    }
    if (flash_image && result != 0)
        command.flash_image_whole = false;
    if (command.interrupted_by == 0 && (command.interrupted_by = pending_interruption()) != 0)
        command.run.stopped = true;
    return result;
}

// The walk's handler: context is the command_run.
int handle_member(void *context, owned_descriptor fd, const char *path)
{
    return handle_file(*static_cast<command_run *>(context), std::move(fd), path, false);
}

run_decision show_file_progress(void *context, const char *path, long long done, long long total)
{
    show_progress(static_cast<command_run *>(context)->progress, path, done, total, progress_clock_ns());
    return run_decision::go_on;
}

// The flash image, opened as the command may use it: a command that writes in place refuses a
// link at its name, as the device does; one that only reads it may follow one. Never a special
// file, and once per run: not when the walk handled it already under another name.
void handle_flash_image(command_run &command, owned_descriptor fd, const char *path)
{
    struct stat st {
    };
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        command.flash_image_whole = false;
        return;
    }
    const int claimed = claim_file(command.run, st);
    if (claimed < 0 || (claimed == 0 && !came_out_whole(command.run, st))) {
        // A second name of a plain member, or of a member that did not come out whole.
        report_would_stop_hand_over(command.run, path, "not a file this run handled whole");
        command.flash_image_whole = false;
        return;
    }
    if (claimed > 0)
        (void)handle_file(command, std::move(fd), path, true);
}

owned_descriptor open_flash_image_in_place(command_run &command, const char *path)
{
    struct stat st {
    };
    return open_regular_file(command.run, path, command.open_flags, &st,
                             command.writes() ? link_at_name::refused : link_at_name::followed);
}

// check and patch, as the camera resolves them (its links, never the workstation's): each must
// be a file this run handled whole. A missing script is the device shell's to report.
void check_scripts(command_run &command, const char *setup_dir, const std::string &shown_setup)
{
    const owned_descriptor setup(open(setup_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char *const script : handover_scripts) {
        camera_link_resolution where;
        const camera_link_outcome outcome =
            setup.valid() ? resolve_camera_entry_at(setup.get(), script, where) : camera_link_outcome::broken;
        if (outcome == camera_link_outcome::absent)
            continue;
        const std::string path = shown_setup + "/" + script;
        if (outcome == camera_link_outcome::leads_out) {
            report_would_stop_hand_over(
                command.run, path.c_str(),
                ("leads out of the package on the camera, to " + where.camera_path).c_str());
        } else if (outcome == camera_link_outcome::broken) {
            report_would_stop_hand_over(command.run, path.c_str(),
                                        ("does not resolve on the camera: " + where.reason).c_str());
        } else if (!is_whole_file(command.run, where.status)) {
            report_would_stop_hand_over(command.run, path.c_str(), "not a member that decrypts");
        }
    }
}

// What would stop the hand-over, or did not come out whole: the status is 1. Links, and special
// files away from check, patch and the image, are notes only.
bool run_failed(const command_run &command)
{
    const package_run &run = command.run;
    const unfinished_files unfinished = files_left_unfinished(run);
    return reported(run, outcome::cipher_failure) + reported(run, outcome::file_failure) != 0 ||
           !unfinished.not_decrypted.empty() || !unfinished.unlisted_directories.empty() ||
           !unfinished.named_all || !run.plain_record_whole || !command.flash_image_whole;
}

double seconds_since(long long started_ns)
{
    return static_cast<double>(progress_clock_ns() - started_ns) / 1e9;
}

int failures_of(const command_run &command)
{
    const package_run &run = command.run;
    return reported(run, outcome::cipher_failure) + reported(run, outcome::file_failure) +
           static_cast<int>(files_left_unfinished(run).unlisted_directories.size());
}

void print_summary(const command_run &command, const char *where)
{
    if (command.options.quiet)
        return;
    std::fprintf(stderr, "package_tool: %s: %d files (%.1f MiB) %s%s, %d failed, %d noted, in %.2f s\n",
                 command_name(command.options.command), command.files_whole,
                 static_cast<double>(command.bytes_whole) / (1024.0 * 1024.0),
                 past_tense(command.options.command), printed_name(where).c_str(), failures_of(command),
                 reported(command.run, outcome::left_alone), seconds_since(command.started_ns));
}

const overview_entry *flash_entry_of(const package_overview &overview)
{
    for (const overview_entry &entry : overview.entries)
        if (entry.kind == entry_kind::flash_image)
            return &entry;
    return nullptr;
}

// Hints where the cause is plain, on standard error.
void print_hints(const command_run &command, const package_overview &overview)
{
    if (command.options.quiet || !overview.key_given)
        return;
    if (overview.members > overview.empty && overview.encrypted == 0) {
        bool partial_blocks = false;
        for (const overview_entry &entry : overview.entries)
            partial_blocks =
                partial_blocks || (entry.kind == entry_kind::member && entry.state == entry_state::fails &&
                                   entry.size % cipher_block_size != 0);
        std::fputs(partial_blocks
                       ? "package_tool: hint: this tree looks never encrypted: members are not whole "
                         "blocks of ciphertext\n"
                       : "package_tool: hint: no member decrypts under this key: is it the right key?\n",
                   stderr);
    }
    const overview_entry *const flash = flash_entry_of(overview);
    if (flash != nullptr && command.options.trailer == trailer_request::none &&
        flash->state == entry_state::fails &&
        flash->size % cipher_block_size == static_cast<long long>(trailer_size))
        std::fputs(
            "package_tool: hint: the flash image is 8 bytes past whole blocks: if it ends in a trailer, "
            "give --trailer HEX16 or --trailer any\n",
            stderr);
}

overview_options overview_options_for(const command_run &command, const cipher_key &key, bool with_key)
{
    overview_options options;
    options.key = with_key ? &key : nullptr;
    if (command.options.trailer == trailer_request::any) {
        options.trailer = overview_options::trailer_rule::any;
    } else if (command.options.trailer == trailer_request::exact &&
               command.options.command != tool_command::encrypt) {
        options.trailer = overview_options::trailer_rule::exact;
        options.expected_trailer = command.trailer;
    }
    options.camera = command.options.camera == "armhf"   ? camera_abi::armhf
                     : command.options.camera == "armel" ? camera_abi::armel
                                                         : camera_abi::any;
    return options;
}

const char *flash_or_null(const command_options &options)
{
    return options.flash_image.empty() ? nullptr : options.flash_image.c_str();
}

// Checks that need no key and write nothing: what the operands and --output name must be.
// 0, or -1 after a usage error line.
int check_operands(const command_options &options)
{
    struct stat st {
    };
    if (stat(options.setup_dir.c_str(), &st) != 0) {
        report_usage_error("SETUP_DIR " + options.setup_dir + ": " + std::strerror(errno));
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        report_usage_error("SETUP_DIR " + options.setup_dir + " is not a directory");
        return -1;
    }
    if (!options.flash_image.empty()) {
        if (lstat(options.flash_image.c_str(), &st) != 0) {
            report_usage_error("FLASH_IMAGE " + options.flash_image + ": " + std::strerror(errno));
            return -1;
        }
        const std::string setup = real_path(options.setup_dir.c_str());
        const std::string image = real_path(options.flash_image.c_str());
        if (!setup.empty() && !image.empty() && lies_inside(setup, image)) {
            report_usage_error("FLASH_IMAGE " + options.flash_image +
                               " lies inside SETUP_DIR: the camera keeps them apart");
            return -1;
        }
    }
    return 0;
}

// --output DIR: made (or an empty one opened) and then used through its descriptor only. The
// package is built in a hidden directory inside it and published whole, or DIR is left as it
// was.
struct output_target {
    owned_descriptor parent;
    std::string name;
    owned_descriptor directory;
    bool created = false;
    std::string hidden;
    owned_descriptor build;
    std::string build_path; // the build directory through the descriptor's /proc path
};

std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// 0, or -1 after a usage error line, with nothing created.
int prepare_output(const command_options &options, output_target &target)
{
    std::string parent = options.output;
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const std::size_t slash = parent.rfind('/');
    target.name = slash == std::string::npos ? parent : parent.substr(slash + 1);
    parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
    if (target.name.empty() || target.name == "." || target.name == "..")
        return report_usage_error("--output " + options.output + " must name a new or empty directory"), -1;
    target.parent.reset(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.parent.valid())
        return report_usage_error("the parent of --output " + options.output + ": " + std::strerror(errno)),
               -1;
    std::string real_parent;
    const std::string setup = real_path(options.setup_dir.c_str());
    if (opened_path(target.parent.get(), real_parent) && !setup.empty() &&
        lies_inside(setup, (real_parent == "/" ? "" : real_parent) + "/" + target.name))
        return report_usage_error("--output " + options.output + " lies inside " + options.setup_dir), -1;
    if (mkdirat(target.parent.get(), target.name.c_str(), 0755) == 0)
        target.created = true;
    else if (errno != EEXIST)
        return report_usage_error("cannot make --output " + options.output + ": " + std::strerror(errno)), -1;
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
        return report_usage_error(!target.directory.valid() || !empty
                                      ? "--output " + options.output + " exists and is not an empty directory"
                                      : "cannot write into --output " + options.output + ": " +
                                            std::strerror(error)),
               -1;
    }
    target.build_path = descriptor_path(target.build.get());
    return 0;
}

// Leaves DIR as it was: the hidden directory goes, and DIR too when this run made it.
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

// Moves the built package into DIR: the flash image first, setup last, so that a package's
// setup directory never stands beside a missing image. 0, or -1 (then discarded).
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
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path.substr(path.rfind('/') + 1);
}

std::string joined_path(const std::string &directory, const std::string &name)
{
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

const char *signal_name(int signal_number)
{
    const char *const name = sigabbrev_np(signal_number);
    return name != nullptr ? name : "a signal";
}

void say_interrupted(const command_run &command, const std::string &what_is_left)
{
    std::fprintf(stderr, "package_tool: %s: interrupted by SIG%s after %d files (%.1f MiB) %s: %s\n",
                 command_name(command.options.command), signal_name(command.interrupted_by),
                 command.files_whole, static_cast<double>(command.bytes_whole) / (1024.0 * 1024.0),
                 past_tense(command.options.command), printed_name(what_is_left).c_str());
}

void start_writing_or_reading(command_run &command)
{
    command.started_ns = progress_clock_ns();
    start_progress(
        command.progress,
        choose_progress_mode(command.options.quiet, command.options.progress, isatty(STDERR_FILENO) == 1),
        stderr, command.started_ns);
    command.run.hooks.file_progress = show_file_progress;
    command.run.hooks.context = &command;
    if (!command.options.verbose)
        command.run.cipher_error_lines = package_run::cipher_errors::one_line;
}

// Lines for check and patch that the camera could never run, from the overview.
void report_scripts_that_would_not_run(command_run &command, const package_overview &overview)
{
    for (const overview_script &script : overview.scripts)
        if (script.decrypted && !script.would_run)
            report_would_not_run(command.run, script.path.c_str(), script.why_not.c_str());
}

// Whether the tree is encrypted already: every member with content decrypts under the key, or
// check or patch decrypts to a script or program. why says which.
bool encrypted_already(const package_overview &overview, std::string &why)
{
    if (overview.members > overview.empty && overview.encrypted == overview.members - overview.empty) {
        why = "every member decrypts under this key";
        return true;
    }
    for (const overview_script &script : overview.scripts) {
        if (script.decrypted && script.program.kind != program_kind::binary_data) {
            why = script.name + " decrypts to " + script.description;
            return true;
        }
    }
    return false;
}

int run_transform(const command_options &options)
{
    const char *const flash = flash_or_null(options);
    std::string why;
    if (check_key_file_apart(options.key_path.c_str(), options.setup_dir.c_str(), flash, why) != 0)
        return report_usage_error(why + "; it would be overwritten, nothing done");
    if (check_operands(options) != 0)
        return exit_usage;
    if (!options.output.empty() && flash != nullptr && base_name(options.flash_image) == "setup")
        return report_usage_error("FLASH_IMAGE cannot be called setup in --output");
    command_run command(options);
    if (load_key_and_trailer(command, true) != 0)
        return exit_usage;
    const cipher_key key = command.cipher();
    const bool encrypting = options.command == tool_command::encrypt;
    output_target target;
    if (!options.output.empty() && prepare_output(options, target) != 0)
        return exit_usage;
    const auto refuse = [&](int status) {
        if (!options.output.empty())
            discard_output(target);
        return status;
    };

    // The whole tree is judged before anything is written: a refusal leaves --output as it was.
    package_overview overview;
    if (take_package_overview(options.setup_dir.c_str(), flash, overview_options_for(command, key, true),
                              overview) != 0) {
        const int error = errno;
        return refuse(
            report_usage_error("cannot read SETUP_DIR " + options.setup_dir + ": " + std::strerror(error)));
    }
    if (encrypting && encrypted_already(overview, why)) {
        print_line(stderr, "package_tool: %s is encrypted already (%s); nothing written\n",
                   options.setup_dir.c_str(), why.c_str());
        return refuse(exit_usage);
    }
    int failing = 0;
    for (const overview_entry &entry : overview.entries)
        failing += entry.state == entry_state::fails ? 1 : 0;
    if (!encrypting && !options.keep_going && failing > 0) {
        for (const overview_entry &entry : overview.entries)
            if (entry.state == entry_state::fails)
                print_line(stdout, "%s: would fail: %s\n", entry.path.c_str(), entry.reason.c_str());
        std::fflush(stdout);
        print_hints(command, overview);
        std::fprintf(
            stderr,
            "package_tool: decrypt: nothing written: %d files do not decrypt (--keep-going decrypts the "
            "others, as the camera does)\n",
            failing);
        return refuse(exit_failed);
    }

    // From the first write on, an interruption waits for the file being written.
    kernel_signal_set mask_before = 0;
    (void)change_signal_mask(SIG_BLOCK, interrupting_set(), &mask_before);
    start_writing_or_reading(command);
    command.handler = encrypting ? encrypt_file : decrypt_file;
    command.open_flags = O_RDWR;
    package_run &run = command.run;
    std::string where;
    bool published = true;
    if (!options.output.empty()) {
        const std::string setup_target = target.build_path + "/setup";
        const std::string shown_setup = joined_path(options.output, "setup");
        const std::string flash_name = flash != nullptr ? base_name(options.flash_image) : "";
        output_copy copy;
        bool copied = copy_package_tree(run, copy, options.setup_dir.c_str(), setup_target, shown_setup) == 0;
        const std::string shown_flash = joined_path(options.output, flash_name);
        if (copied && flash != nullptr)
            command.flash_image_whole =
                copy_flash_image(run, copy, flash, target.build_path + "/" + flash_name,
                                 shown_flash.c_str()) == 0;
        if (copied)
            (void)walk_package_tree(run, setup_target.c_str(), package_view::workstation, O_RDWR,
                                    handle_member, &command, shown_setup.c_str());
        if (copied && flash != nullptr && command.flash_image_whole && !run.stopped)
            handle_flash_image(command,
                               owned_descriptor(openat(target.build.get(), flash_name.c_str(),
                                                       O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)),
                               shown_flash.c_str());
        check_scripts(command, setup_target.c_str(), shown_setup);
        restore_metadata(copy);
        // One that came after the last file still stops the publishing.
        if (command.interrupted_by == 0)
            command.interrupted_by = pending_interruption();
        const bool whole = copied && !run_failed(command) && command.interrupted_by == 0;
        if (whole && publish_output(target, flash_name) == 0) {
            where = " into " + options.output;
        } else {
            const int error = errno;
            discard_output(target);
            published = false;
            if (command.interrupted_by == 0)
                print_line(stderr, "package_tool: %s: nothing written to %s: %s\n",
                           command_name(options.command), options.output.c_str(),
                           whole ? std::strerror(error) : "not everything came out whole (see above)");
        }
        if (command.interrupted_by != 0)
            say_interrupted(command, "nothing written to " + options.output);
    } else {
        (void)walk_package_tree(run, options.setup_dir.c_str(), package_view::workstation, O_RDWR,
                                handle_member, &command);
        if (flash != nullptr && !run.stopped)
            handle_flash_image(command, open_flash_image_in_place(command, flash), flash);
        check_scripts(command, options.setup_dir.c_str(), options.setup_dir);
        where = " in place";
        // Stopped between files, the tree mixes both; after the last one, everything was done.
        const bool stopped_early = run.stopped;
        if (command.interrupted_by == 0)
            command.interrupted_by = pending_interruption();
        if (command.interrupted_by != 0)
            say_interrupted(command, stopped_early ? std::string("the tree now mixes plain and ") +
                                                         (encrypting ? "encrypted" : "decrypted") + " files"
                                                   : std::string("every file was handled"));
    }
    std::fflush(stdout);
    if (!encrypting)
        print_hints(command, overview);
    const bool failed = run_failed(command) || !published || command.interrupted_by != 0;
    if (command.interrupted_by == 0)
        print_summary(command, failed ? "" : where.c_str());
    OPENSSL_cleanse(command.key.data(), command.key.size());
    OPENSSL_cleanse(command.iv.data(), command.iv.size());
    std::fflush(stderr);
    // A held interruption takes its effect here.
    (void)change_signal_mask(SIG_SETMASK, mask_before, nullptr);
    return failed ? exit_failed : exit_ok;
}

int run_verify(const command_options &options)
{
    if (check_operands(options) != 0)
        return exit_usage;
    command_run command(options);
    if (load_key_and_trailer(command, true) != 0)
        return exit_usage;
    const cipher_key key = command.cipher();
    start_writing_or_reading(command);
    command.handler = verify_file;
    command.open_flags = O_RDONLY;
    const char *const flash = flash_or_null(options);
    (void)walk_package_tree(command.run, options.setup_dir.c_str(), package_view::workstation, O_RDONLY,
                            handle_member, &command);
    if (flash != nullptr)
        handle_flash_image(command, open_flash_image_in_place(command, flash), flash);
    check_scripts(command, options.setup_dir.c_str(), options.setup_dir);
    package_overview overview;
    if (take_package_overview(options.setup_dir.c_str(), flash, overview_options_for(command, key, true),
                              overview) == 0)
        report_scripts_that_would_not_run(command, overview);
    std::fflush(stdout);
    print_hints(command, overview);
    print_summary(command, "");
    OPENSSL_cleanse(command.key.data(), command.key.size());
    OPENSSL_cleanse(command.iv.data(), command.iv.size());
    return run_failed(command) ? exit_failed : exit_ok;
}

int run_info(const command_options &options)
{
    if (check_operands(options) != 0)
        return exit_usage;
    command_run command(options);
    const bool with_key = !options.key_path.empty();
    if (load_key_and_trailer(command, with_key) != 0)
        return exit_usage;
    const cipher_key key = command.cipher();
    command.started_ns = progress_clock_ns();
    package_overview overview;
    const int taken = take_package_overview(options.setup_dir.c_str(), flash_or_null(options),
                                            overview_options_for(command, key, with_key), overview);
    OPENSSL_cleanse(command.key.data(), command.key.size());
    OPENSSL_cleanse(command.iv.data(), command.iv.size());
    if (taken != 0)
        return report_usage_error("cannot read SETUP_DIR " + options.setup_dir + ": " + std::strerror(errno));
    const int printed =
        options.json ? print_overview_json(overview, stdout) : print_overview_table(overview, stdout);
    std::fflush(stdout);
    print_hints(command, overview);
    if (!options.quiet)
        std::fprintf(stderr,
                     "package_tool: info: %zu entries, %d members (%d encrypted, %d failing), hand-over %s, "
                     "in %.2f s\n",
                     overview.entries.size(), overview.members, overview.encrypted, overview.failing,
                     !with_key                      ? "not judged without a key"
                     : overview.hand_over_would_run ? "would run"
                                                    : "would not run",
                     seconds_since(command.started_ns));
    if (printed != 0)
        return exit_failed;
    return with_key && !overview.hand_over_would_run ? exit_failed : exit_ok;
}

int run_key_tables(const command_options &options)
{
    package_key_material material;
    std::string error, text;
    if (read_key_file(options.key_path, material, error) != 0) {
        print_line(stderr, "package_tool: bad key file %s\n", error.c_str());
        return exit_usage;
    }
    if (format_key_tables(material, text, error) != 0) {
        print_line(stderr, "package_tool: bad key file %s: %s\n", options.key_path.c_str(), error.c_str());
        return exit_usage;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (!options.quiet)
        std::fputs("package_tool: key-tables: the key's and the IV's position tables written\n", stderr);
    OPENSSL_cleanse(material.key.data(), material.key.size());
    OPENSSL_cleanse(&material.key_hex[0], material.key_hex.size());
    return exit_ok;
}

int run_tool(int argc, char **argv)
{
    command_options options;
    const parse_outcome parsed = parse_command_line(argc, argv, options);
    if (parsed != parse_outcome::go_on)
        return parsed == parse_outcome::shown ? exit_ok : exit_usage;
    switch (options.command) {
    case tool_command::encrypt:
    case tool_command::decrypt:
        return run_transform(options);
    case tool_command::verify:
        return run_verify(options);
    case tool_command::info:
        return run_info(options);
    case tool_command::key_tables:
        return run_key_tables(options);
    }
    return exit_usage;
}

} // namespace

int main(int argc, char **argv)
{
    // What the standard library throws is caught once, here, where the tool is entered.
    try {
        return run_tool(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("package_tool: out of memory\n", stderr);
        return exit_failed;
    }
}
