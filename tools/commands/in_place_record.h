// The record of an in-place run, kept outside the tree, so that a run that stopped half way can
// be finished (--resume) or undone (--undo) without guessing: whether a file decrypts says
// little, since a plain file sometimes passes the padding check. It holds what the run is (the
// command, the trees' real paths, the trailer, and a fingerprint of the key that cannot reveal
// it), then a line as each file is begun and one, written with fsync after the file's own data,
// as it is done (or failed and was left as it was). A run that ends whole removes its record.
// A file begun and never ended is one that SIGKILL or a loss of power cut in the middle: it
// may be partly written, and the record says so instead of resuming over it.
#pragma once

#include "files/file_access.h"

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

// One file the run began, as the record says.
struct recorded_file {
    file_identity identity{};
    bool flash_image = false;
    std::string relative;    // below SETUP_DIR; empty for the flash image
    std::string trailer_hex; // decrypt: the image's trailer, cut off (undo puts it back)
    enum class state { begun, done, failed, undone } state = state::begun;
    long long size = 0; // when done: its size and modification time then
    struct timespec mtime {
    };
};

struct in_place_record {
    std::string path; // the record file
    owned_descriptor fd;
    // What the run is.
    std::string command;     // "encrypt", "decrypt"
    std::string setup_dir;   // real path
    std::string flash_image; // real path; empty: none
    std::string key_fingerprint;
    std::string trailer_hex; // encrypt --trailer HEX16; empty: none
    std::vector<recorded_file> files;
};

// Where the record of an in-place run over the setup directory at setup_real_path is kept, unless
// --record names a file: $XDG_STATE_HOME/package_tool/, else ~/.local/state/package_tool/, in a
// file named after the directory's path. Empty with why when neither variable gives a place.
std::string default_record_path(const std::string &setup_real_path, std::string &why);

// A fingerprint of the key and IV: the first 16 bytes of a SHA-256 over a label, the key and the
// IV, in hex. It tells one key from another and gives nothing of either away.
std::string key_fingerprint(const unsigned char *key, const unsigned char *iv);

// Reads the record at record.path (path set). 0; -1 with errno ENOENT when there is none; -1
// with why when it cannot be read or is not a record.
int read_record(in_place_record &record, std::string &why);

// Whether the record is of this run (the same command, trees, key and trailer) and matches the
// tree: every file done is still the file it was left as (identity, size, modification time),
// none was cut in the middle. 0, or -1 with why.
int check_record(const in_place_record &expected, const in_place_record &record, int setup_fd,
                 std::string &why);

// Makes the record's directory and the record itself, new, with what the run is, on disk before
// anything is written. 0, or -1 with why.
int create_record(in_place_record &record, std::string &why);
// Opens the record read back for appending (--resume, --undo). 0, or -1 with why.
int reopen_record(in_place_record &record, std::string &why);

// A line as a file is begun (entry filled but for its state), done, failed and left as it was,
// or undone. 0, or -1 with errno set (the record can no longer be trusted: the caller stops).
int note_begun(in_place_record &record, const recorded_file &entry);
int note_done(in_place_record &record, const file_identity &identity, const struct stat &after);
int note_failed(in_place_record &record, const file_identity &identity);
int note_undone(in_place_record &record, const file_identity &identity);

// The entry of a file by identity, the last one begun; null when none.
recorded_file *recorded(in_place_record &record, const file_identity &identity);

// Removes the record once the run ended whole. 0, or -1 with errno set.
int remove_record(in_place_record &record);
