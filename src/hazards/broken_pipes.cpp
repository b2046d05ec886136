/*
 * Installs SIG_IGN for SIGPIPE with an empty mask, passing the old disposition back.
 */
#include "hazards/broken_pipes.h"

int ignore_broken_pipes(struct sigaction *replaced)
{
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, replaced);
}
