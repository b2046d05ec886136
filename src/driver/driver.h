// The upgrade run: from the device preparation to the hand-over to the package's scripts.
#pragma once

// Set by "-d": stop after decryption instead of running the package's scripts.
extern int no_install;

// Runs the whole upgrade. Returns -1 when the guard or the key build fails, 0 with "-d",
// 127 when the hand-over shell cannot be started; on a hand-over it does not return.
int run_upgrade(int argc, char **argv);

// Cipher library set-up and tear-down around all decryption.
void init_crypto();
void cleanup_crypto();

// Quiets the camera: stops its services, wipes the event database, removes the package file
// and, off the ONVIF path, kills the web upgrade front end and detaches standard input.
void prepare_device();
