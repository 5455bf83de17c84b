#include "base/diagnostics.h"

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

namespace {

std::string vformatted(const char* format, va_list args)
{
    char text[1024];
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): the caller's va_start has run
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

}  // namespace

std::string formatted(const char* format, ...)  // NOLINT(cert-dcl50-cpp): see the header
{
    va_list args;
    va_start(args, format);
    std::string text = vformatted(format, args);
    va_end(args);
    return text;
}

void diagnose(const char* format, ...)  // NOLINT(cert-dcl50-cpp): see the header
{
    va_list args;
    va_start(args, format);
    // One write for the whole line, so that lines of concurrent runs do not mix.
    std::string line = "talvo_cmd: " + vformatted(format, args) + "\n";
    va_end(args);
    std::fputs(line.c_str(), stderr);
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
