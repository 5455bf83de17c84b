#include "datafile/data_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/diagnostics.h"
#include "base/lowercase.h"

namespace talvo {

int byte_order_mark_length(const char* bytes, std::size_t length)
{
    return length >= 3 && bytes[0] == '\xef' && bytes[1] == '\xbb' && bytes[2] == '\xbf' ? 3 : 0;
}

Utf16 utf16_of(const char* bytes, std::size_t length)
{
    if (length >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe') return Utf16::mark_le;
    if (length >= 2 && bytes[0] == '\xfe' && bytes[1] == '\xff') return Utf16::mark_be;
    // The first line up to its LF, or its first bytes: at least two characters, each a
    // zero and another byte, the zero first (big-endian) or second (little-endian).
    constexpr std::size_t ENOUGH = 256;
    const char* const lf = static_cast<const char*>(std::memchr(bytes, '\n', length));
    const std::size_t line =
        std::min(lf != nullptr ? static_cast<std::size_t>(lf - bytes) : length, ENOUGH);
    if (line < 4) return Utf16::no;
    for (const std::size_t zero_at : {std::size_t{0}, std::size_t{1}}) {
        bool every_other = true;
        for (std::size_t k = 0; k < line && every_other; ++k)
            every_other = (bytes[k] == '\0') == (k % 2 == zero_at);
        if (every_other) return Utf16::zeros;
    }
    return Utf16::no;
}

std::FILE* open_data_file(const char* path)
{
    if (path[0] == '\0') {
        // An empty variable in `-f "$file"`: no file to look for.
        diagnose("-f '': the value is empty, so it names no data file");
        return nullptr;
    }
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
    text.start = byte_order_mark_length(text.bytes, static_cast<std::size_t>(text.length));
    lowercase(text.bytes + text.start);  // a zero byte in the file ends it
}

}  // namespace talvo
