// The data file's text as every reader of it sees it: its first 10000 bytes,
// lowercased, with a byte-order mark at its start left out of the first line.
#pragma once

#include <cstddef>
#include <cstdio>

namespace talvo {

constexpr int DATA_FILE_READ_LIMIT = 10000;  // only this much of the file is looked at

struct DataText {
    char bytes[DATA_FILE_READ_LIMIT + 1];  // and a terminator after the bytes read
    int length;                            // bytes read
    int start;                             // where the first line begins
};

// 3 when the bytes begin with a byte-order mark (editors on Windows begin a UTF-8 file
// with one; it is no part of the first command's name), else 0.
int byte_order_mark_length(const char* bytes, std::size_t length);

// A data file saved as UTF-16 (Notepad's "Unicode", PowerShell 5's `>`): every other
// byte of its text is zero, so the lookup finds no line in it. Told by its byte-order
// mark, FF FE or FE FF, or by a first line with a zero byte at every other place.
enum class Utf16 { no, mark_le, mark_be, zeros };
Utf16 utf16_of(const char* bytes, std::size_t length);

// Opens the data file for reading as bytes; nullptr when it cannot be opened, is a
// folder or has an empty name, after saying why on standard error.
std::FILE* open_data_file(const char* path);

// Reads the open data file from its start. A file that cannot be read counts as a
// shorter one: the bytes read before the failure. The text is lowercased up to its
// first zero byte, so that names and hex digits match without regard to case.
void read_data_text(std::FILE* file, DataText& text);

}  // namespace talvo
