/*
 * Keeps the twelve permission bits as four octal digits: 0100755 gives "0755".
 */
#include "text/mode_text.h"

#include <cstdio>

std::string mode_text(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}
