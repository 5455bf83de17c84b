#include "datafile/data_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/diagnostics.h"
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

std::FILE* open_data_file(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        diagnose("%s: %s", path, std::strerror(errno));
        return nullptr;
    }
    // A folder opens as a stream on some systems but holds no commands.
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        diagnose("%s: %s", path, std::strerror(EISDIR));
        std::fclose(file);
        return nullptr;
    }
    return file;
}

void read_data_text(std::FILE* file, DataText& text)
{
    std::fseek(file, 0, SEEK_SET);
    text.length = static_cast<int>(std::fread(text.bytes, 1, DATA_FILE_READ_LIMIT, file));
    text.bytes[text.length] = '\0';
    text.start = starts_with_byte_order_mark(text) ? 3 : 0;
    lowercase(text.bytes + text.start);  // a zero byte in the file ends it
}

}  // namespace talvo
