#include "cli/diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvo {

namespace {

int output_errno = 0;  // why standard output first failed; 0 while it has not

void remember_output_error()
{
    if (output_errno == 0 && std::ferror(stdout)) output_errno = errno != 0 ? errno : EIO;
}

}  // namespace

void diagnose(const char* format, ...)  // NOLINT(cert-dcl50-cpp): see the header
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start has just run
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One write for the whole line, so that lines of concurrent runs do not mix.
    char line[sizeof text + 16];
    std::snprintf(line, sizeof line, "talvo_cmd: %s\n", text);
    std::fputs(line, stderr);
}

void flush_output()
{
    errno = 0;
    if (std::fflush(stdout) != 0) remember_output_error();
}

int output_status(int status)
{
    flush_output();
    remember_output_error();
    if (output_errno == 0) return status;
    diagnose("standard output: %s: what the run printed is lost", std::strerror(output_errno));
    return 255;
}

void end_run(int status)
{
    std::exit(output_status(status));
}

}  // namespace talvo
