// What the run cannot say on standard output, which scripts compare byte for byte:
// the reasons behind its messages, one line each on standard error, and whether its
// own output got through.
#pragma once

namespace talvo {

// One line on standard error: "talvo_cmd: " and the text that format and its values
// give, as printf formats them. Printed in quiet mode too. (A C variadic function on
// purpose: the compiler checks every format against its values, which a parameter
// pack could not have it do.)
void diagnose(const char* format, ...)  // NOLINT(cert-dcl50-cpp)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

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
