#pragma once

#include "cli/version.h"

namespace talvo {

// Prints the title banner.
void _banner();

}  // namespace talvo
