#include "driver/driver.h"

int main(int argc, char **argv)
{
    // Answered first: asking for the usage must not quiet the camera or hand over.
    if (is_information_request(argc, argv))
        return answer_information_request(argv);
    return run_upgrade(argc, argv);
}
