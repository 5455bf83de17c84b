// What the run cannot say on standard output, which scripts compare byte for byte:
// the reasons behind its messages, one line each on standard error, and whether its
// own output got through.
#pragma once

#include <string>

namespace talvo {

// These take a format and its values as printf does. (C variadic functions on
// purpose: the compiler checks every format against its values, which a parameter
// pack could not have it do.)
#if defined(__GNUC__)
#define TALVO_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define TALVO_PRINTF_LIKE
#endif

// One line on standard error: "talvo_cmd: " and the text. Printed in quiet mode too.
void diagnose(const char* format, ...) TALVO_PRINTF_LIKE;  // NOLINT(cert-dcl50-cpp)

// The text, for a line that is put together further (up to 1023 bytes).
std::string formatted(const char* format, ...) TALVO_PRINTF_LIKE;  // NOLINT(cert-dcl50-cpp)

// Hands what standard output holds so far to the system, and remembers why it could
// not, should it fail.
void flush_output();

// The status to end the run with: `status`, or 255 when standard output could not be
// written (the reason then goes to standard error): lost output must not read as
// success.
int output_status(int status);

// Ends the process with output_status(status).
[[noreturn]] void end_run(int status);

}  // namespace talvo
