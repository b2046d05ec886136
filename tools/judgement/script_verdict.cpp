/*
 * Judges, for each hand-over script, whether the camera could run it. judge_scripts records what
 * stands at each name and resolves it the way the camera would. Only a regular file inside the
 * tree that is no plain member and fits the path limit goes on to judge_script_content. That reads
 * the bytes through script_bytes, decrypting them unless the tree is plain, and describes the
 * program. It then adds causes for a missing execute bit, a CRLF "#!" line, a program the camera
 * cannot run, or an interpreter the camera lacks. Anything that could not be looked at becomes a
 * script_not_judged note.
 */
#include "judgement/script_verdict.h"

#include "judgement/judged_reads.h"

#include "decrypt/decrypt.h"
#include "package/camera_links.h"
#include "package/ramdisk_layout.h"
#include "package/reporting.h"

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace
{

// check and patch are small; anything past this is not read into memory.
constexpr long long script_size_limit = 64LL << 20;
// The one interpreter every camera has: the hand-over itself runs it.
constexpr std::string_view camera_shell = "/bin/sh";

// The bytes check or patch will hold on the camera: decrypted in memory, or as they are before
// encryption. 0, or -1 with why.
int script_bytes(const script_judging &judging, int setup_fd, const camera_link_resolution &resolution,
                 std::vector<unsigned char> &bytes, std::string &why)
{
    // The size comes from the status taken when the entry was resolved, so a file over 64 MiB is
    // refused before any open or allocation.
    const struct stat &st = resolution.status;
    if (st.st_size > script_size_limit) {
        why = "too large to read";
        return -1;
    }
    // The resolved relative path is opened below setup_fd; O_NOFOLLOW refuses a link at the last
    // component, and O_NONBLOCK keeps a FIFO from blocking the open.
    const owned_descriptor fd(
        openat(setup_fd, resolution.relative_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The opened file is compared with the resolved status, so an entry replaced since resolution
    // is reported as changed rather than read.
    if (!fd.valid() || !is_same_file(fd.get(), st)) {
        why = "cannot be read: " + (fd.valid() ? std::string("changed while being read") : error_text(errno));
        return -1;
    }
    // The buffer is sized from the earlier status, and read_exactly must fill all of it from
    // offset 0.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    const read_result read = read_exactly(fd.get(), bytes.data(), bytes.size(), 0);
    if (read != read_result::done) {
        why = "cannot be read: " + read_failure_text(read);
        return -1;
    }
    // A plain tree holds the scripts as they will run. Otherwise the bytes are ciphertext and are
    // decrypted in place; judge_script_content has already made sure a key exists in that case.
    if ((judging.options.content == tree_content::plain))
        return 0;
    // The OpenSSL error queue is emptied first, so the reason taken on failure belongs to this
    // decryption.
    ERR_clear_error();
    if (decrypt_in_memory(*judging.options.key, bytes) != 0) {
        why = "does not decrypt: " + take_cipher_reason();
        return -1;
    }
    return 0;
}

bool camera_has_interpreter(const overview_options &options, const std::string &interpreter)
{
    return interpreter == camera_shell || std::find(options.interpreters.begin(), options.interpreters.end(),
                                                    interpreter) != options.interpreters.end();
}

// Whether the camera could run one script that the hand-over would start; causes and notes go
// into the verdict.
void judge_script_content(const script_judging &judging, int setup_fd,
                          const camera_link_resolution &resolution, overview_script &script, verdict &scripts)
{
    // Encrypted content with no key cannot be read at all, so the script is noted as not judged
    // instead of failed.
    if (!(judging.options.key != nullptr) && !(judging.options.content == tree_content::plain)) {
        scripts.notes.push_back({cause_code::script_not_judged, script.path, "no key given"});
        return;
    }
    std::vector<unsigned char> bytes;
    std::string why;
    if (script_bytes(judging, setup_fd, resolution, bytes, why) != 0) {
        scripts.notes.push_back({cause_code::script_not_judged, script.path, why});
        return;
    }
    // For a plain tree with a key, a copy of the bytes is also tried as ciphertext. If it decrypts
    // to something other than binary data, its summary goes into decrypts_to. The judgement below
    // still uses the bytes as they are.
    if ((judging.options.content == tree_content::plain) && (judging.options.key != nullptr)) {
        std::vector<unsigned char> decrypted = bytes;
        ERR_clear_error();
        if (decrypt_in_memory(*judging.options.key, decrypted) == 0) {
            const program_description program = describe_program(decrypted.data(), decrypted.size());
            if (program.kind != program_kind::binary_data)
                script.decrypts_to = program_summary(program);
        }
        // Cleared again, so a failed trial decryption leaves no error queued.
        ERR_clear_error();
    }
    script.judged = true;
    script.program = describe_program(bytes.data(), bytes.size());
    script.description = program_summary(script.program);
    // Any one of the three execute bits passes: mode 0744 passes, 0644 fails.
    if ((resolution.status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
        scripts.causes.push_back({cause_code::script_not_executable, script.path,
                                  "no execute bit: the camera's shell gives \"Permission denied\" (126)"});
    const program_description &program = script.program;
    if (program.kind == program_kind::script && program.line_ends_in_carriage_return)
        scripts.causes.push_back({cause_code::script_interpreter_crlf, script.path,
                                  "the #! line ends in a carriage return (CRLF line ends): the camera "
                                  "finds no such interpreter (127)"});
    // judge_for_camera fills why when the program is for another machine or ABI.
    if (judge_for_camera(program, judging.options.camera, why) != 0)
        scripts.causes.push_back({cause_code::script_not_runnable, script.path, why});
    // A script always needs its "#!" interpreter; an ELF needs one only when it names one, so a
    // static ELF needs none.
    const bool needs_interpreter = program.kind == program_kind::script ||
                                   (program.kind == program_kind::elf && !program.interpreter.empty());
    // A CRLF "#!" line has already been given its own cause above, so its interpreter is not
    // judged a second time.
    if (needs_interpreter && !program.line_ends_in_carriage_return &&
        !camera_has_interpreter(judging.options, program.interpreter)) {
        const std::string detail = "needs " + program.interpreter;
        // With interpreters named, the list counts as complete and a missing interpreter fails the
        // verdict; without them, the tool only raises a note.
        if (judging.options.interpreters_named)
            scripts.causes.push_back(
                {cause_code::script_not_runnable, script.path, detail + ", which the camera does not have"});
        else
            scripts.notes.push_back({cause_code::interpreter_unknown, script.path,
                                     detail + ": is it on the camera? (--camera-interpreter says so)"});
    }
}

// What stands at the script's own name, and a link's target as it is stored.
void note_standing(int setup_fd, overview_script &script)
{
    struct stat st {
    };
    // The entry at the name itself is examined, not what a link leads to. Any failure of fstatat
    // counts as absent.
    if (fstatat(setup_fd, script.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        script.standing = script_standing::absent;
    } else if (S_ISLNK(st.st_mode)) {
        script.standing = script_standing::link;
        script.target = link_target_at(setup_fd, script.name.c_str());
    } else {
        script.standing = S_ISREG(st.st_mode)   ? script_standing::file
                          : S_ISDIR(st.st_mode) ? script_standing::directory
                                                : script_standing::special;
    }
}

} // namespace

void judge_scripts(const script_judging &judging, int setup_fd, std::vector<overview_script> &scripts_out,
                   verdict &scripts)
{
    struct stat nested {
    };
    // A setup directory that holds setup/check is the package's root, given one level too high.
    const bool package_root = fstatat(setup_fd, "setup/check", &nested, AT_SYMLINK_NOFOLLOW) == 0;
    for (const char *const name : handover_scripts) {
        overview_script script;
        script.name = name;
        script.path = judging.shown_root + "/" + name;
        note_standing(setup_fd, script);
        camera_link_resolution resolution;
        // The outcome says where the camera's resolution ends: absent, inside the tree, or
        // elsewhere.
        script.link = resolve_camera_entry_at(setup_fd, name, resolution);
        script.camera_path = resolution.camera_path;
        if (script.link == camera_link_outcome::absent) {
            if (package_root)
                scripts.causes.push_back({cause_code::package_root_given, script.path,
                                          "missing, and " + judging.shown_root +
                                              "/setup/check exists: give the setup directory, " +
                                              judging.shown_root + "/setup"});
            else
                scripts.causes.push_back({cause_code::script_missing, script.path,
                                          "missing: the camera's shell would say \"not found\" (127)"});
        } else if (script.link != camera_link_outcome::inside || !S_ISREG(resolution.status.st_mode) ||
                   judging.plain_members.count(identity_of(resolution.status)) != 0) {
            // The hand-over rule says why it does not run at all.
            scripts.notes.push_back(
                {cause_code::script_not_judged, script.path, "the hand-over would not start it"});
        } else if (exceeds_path_limit(std::strlen(setup_directory_path) + 1 +
                                      resolution.relative_path.size())) {
            // The length checked is the setup directory path plus a slash plus the relative path.
            // For example, 20 characters plus 1 plus "x/check" (7) gives 28.
            scripts.notes.push_back({cause_code::script_not_judged, script.path,
                                     "leads to a " + too_long_text(std::strlen(setup_directory_path) + 1 +
                                                                   resolution.relative_path.size())});
        } else {
            judge_script_content(judging, setup_fd, resolution, script, scripts);
        }
        // Every hand-over name gets one entry, whatever happened to it. The verdict then counts as
        // judged only if no note is script_not_judged; causes fail it either way.
        scripts_out.push_back(std::move(script));
    }
    // Judged only where both could be looked at: a script that could not never passes for one
    // the camera could run. A cause that needed no look fails it all the same.
    scripts.judged = std::none_of(scripts.notes.begin(), scripts.notes.end(),
                                  [](const cause &c) { return c.code == cause_code::script_not_judged; });
}
