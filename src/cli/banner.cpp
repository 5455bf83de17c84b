/*
 * Prints the title line with the version on standard output, then one blank line.
 */
#include "cli/banner.h"

#include <cstdio>

namespace talvo {

void _banner()
{
    std::printf("Talvo command line communication tool v%s <talvo-cmd@example.org>\n\n",
                TALVO_VERSION);
}

}  // namespace talvo
