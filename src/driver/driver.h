// The upgrade run: from the device preparation to the hand-over to the package's scripts.
#pragma once

#include "package/package_run.h"

// Set by "-d": stop after decryption instead of running the package's scripts.
extern int no_install;

// Runs the whole upgrade. Returns -1 when the guard or the key build fails; 1 when the
// hand-over is refused (with "-d": would be refused), else 0 with "-d"; 127 when the hand-over
// shell cannot be started; on a hand-over it does not return.
int run_upgrade(int argc, char **argv);

// "--help" or "--version" as the first argument asks only for the usage or the version, which
// are printed before any step of the run. The status is one that no run gives and that no
// launcher can take for success (EX_USAGE), so that an upgrade chain that passed it by mistake
// never goes on as if the package had been decrypted.
inline constexpr int information_request_status = 64;
bool is_information_request(int argc, char **argv);
// Prints the usage or the version on standard output; returns information_request_status.
int answer_information_request(char **argv);

// Cipher library set-up and tear-down around all decryption.
void init_crypto();
void cleanup_crypto();

// Quiets the camera: stops its services, wipes the event database, removes the package file
// and, off the ONVIF path, kills the web upgrade front end and detaches standard input.
void prepare_device();

// Whether the run's record lets the scripts run, by the one hand-over rule (hand_over_rule.h) at
// the device's paths; prints one "No hand-over" line a cause if report.
bool run_allows_hand_over(const package_run &run, bool report);

// Hands the process over to the check-and-patch shell unless the run is refused (then 1).
// Returns only when refused or when the shell cannot be started (127).
int hand_over(const package_run &run);

// The tool's own process: standard descriptors that a launcher left closed are opened on
// /dev/null; no core dump and no dumpable memory while the key exists; SIGPIPE ignored during
// the run; for the package's scripts the launcher's dispositions and core limit come back, and
// an output whose reader is gone is replaced by /dev/null.
void open_missing_standard_descriptors();
void forbid_core_dumps();
void ignore_broken_pipes_during_run();
void restore_for_hand_over();
