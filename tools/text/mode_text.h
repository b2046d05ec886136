// A file's permission bits as the package tool writes and compares them: four octal digits
// ("0755"). One spelling, so that a pin written by info and read back by verify always agree.
#pragma once

#include <string>

std::string mode_text(unsigned mode);
