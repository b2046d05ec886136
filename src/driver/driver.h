// The upgrade run: from the device preparation to the hand-over to the package's scripts.
#pragma once

// Set by "-d": stop after decryption instead of running the package's scripts.
extern int no_install;

// Runs the whole upgrade. Returns -1 when the guard or the key build fails; with "-d", 0 when
// every file was decrypted and 1 when any was reported and left alone or failed; 1 when the
// hand-over is refused; 127 when the hand-over shell cannot be started; on a hand-over it does
// not return.
int run_upgrade(int argc, char **argv);

// Cipher library set-up and tear-down around all decryption.
void init_crypto();
void cleanup_crypto();

// Quiets the camera: stops its services, wipes the event database, removes the package file
// and, off the ONVIF path, kills the web upgrade front end and detaches standard input.
void prepare_device();

// Prints why the package's scripts must not run (a file that did not decrypt, a check or patch
// that is not a file this run decrypted, an incomplete plain-member record) and returns how
// many causes there are.
int refuse_hand_over();

// Hands the process over to the check-and-patch shell unless refused (then 1). Returns only
// when refused or when the shell cannot be started (127).
int hand_over();

// The tool's own process: standard descriptors that a launcher left closed are opened on
// /dev/null; no core dump and no dumpable memory while the key exists; SIGPIPE ignored during
// the run; for the package's scripts the launcher's dispositions and core limit come back, and
// an output whose reader is gone is replaced by /dev/null.
void open_missing_standard_descriptors();
void forbid_core_dumps();
void ignore_broken_pipes();
void restore_for_hand_over();
