// Every event a run reports about a package's files goes through report(): it is counted in the
// run by what it counts as, then handed to the run's report hook, which says it in its own words
// (the device's lines, the package tool's phrases). Nothing here prints.
#pragma once

#include "package/package_run.h"

#include <string>

// Counts the event and hands it to the run's hook. errno values are passed in, so that nothing
// between the failure and the report can change them. detail completes the event where its code
// says so; for a cipher failure it is the cipher library's reason, taken here, and the library's
// queue is emptied once the hook has seen it.
void report(package_run &run, report_code code, const char *path = nullptr, int error = 0,
            const char *detail = nullptr);

// How many events of a kind (outcome_of, report_codes.h) the run reported.
int reported(const package_run &run, outcome kind);

// The cipher library's reason for the failure it queued last ("cipher error" when it queued
// none), the queue emptied: for what judges a file without reporting it.
std::string take_cipher_reason();
