// The server's own words, as the network port quotes them on standard error: a text
// that a server sends before it closes the connection (ser2net's "Port already in
// use"), or instead of speaking RFC 2217 (an SSH banner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvo {

constexpr std::size_t SERVER_TEXT_MAX = 120;  // characters shown
constexpr std::size_t SERVER_TEXT_KEPT = 4 * SERVER_TEXT_MAX;

// Appends a byte that the server sent, up to SERVER_TEXT_KEPT of them.
void keep_server_byte(std::string& text, std::uint8_t byte);

// The text on one line of printable characters, at most SERVER_TEXT_MAX of them.
std::string server_text_shown(const std::string& text);

// True when the bytes are words, not a phone's bytes: printable ASCII, tabs and line
// ends, and a letter among them.
bool is_text(const std::string& bytes);

// What a server's text says of the port.
enum class ServerWords {
    other,
    port_held,    // another client holds this very port: refused at once
    device_held,  // another connection holds the device behind it: it may soon be free
    device_failed
};
ServerWords server_words(const std::string& text);

// The text in double quotes, printable, then what it means where that is known
// (": the port is held by another client", ...).
std::string server_text_quoted(const std::string& text);

}  // namespace talvo
