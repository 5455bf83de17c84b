#pragma once

namespace talvo {

// The version that the banner and --version show.
constexpr const char* TALVO_VERSION = "0.8";

// Prints the title banner.
void _banner();

}  // namespace talvo
