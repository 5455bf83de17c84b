#include "datafile/data_text.h"

#include "datafile/lowercase.h"

namespace talvo {

namespace {

// Editors on Windows begin a UTF-8 file with these bytes; they are no part of the
// first command's name.
bool starts_with_byte_order_mark(const DataText& text)
{
    return text.length >= 3 && text.bytes[0] == '\xef' && text.bytes[1] == '\xbb' &&
           text.bytes[2] == '\xbf';
}

}  // namespace

void read_data_text(std::FILE* file, DataText& text)
{
    std::fseek(file, 0, SEEK_SET);
    text.length = static_cast<int>(std::fread(text.bytes, 1, DATA_FILE_READ_LIMIT, file));
    text.bytes[text.length] = '\0';
    text.start = starts_with_byte_order_mark(text) ? 3 : 0;
    lowercase(text.bytes + text.start);  // a zero byte in the file ends it
}

}  // namespace talvo
