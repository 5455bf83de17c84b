/*
 * Turns the bytes a server sends into the words the network port quotes on standard error.
 * keep_server_byte gathers at most SERVER_TEXT_KEPT bytes, and is_text tells words from a phone's
 * bytes. server_text_quoted shows the text through server_text_shown and adds what server_words
 * finds it means.
 */
#include "serial/net_words.h"

namespace talvo {

void keep_server_byte(std::string& text, std::uint8_t byte)
{
    // Bytes beyond the first 480 are dropped, so a talking phone cannot grow the text.
    if (text.size() < SERVER_TEXT_KEPT) text += static_cast<char>(byte);
}

std::string server_text_shown(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // For example "Port\r\nbusy\x01" becomes "Port busy?".
        const char shown = b >= 0x20 && b < 0x7F                   ? c
                           : (b == '\r' || b == '\n' || b == '\t') ? ' '
                                                                   : '?';
        // Runs of spaces collapse to one, and leading spaces are skipped.
        if (shown == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += shown;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // For example 130 characters keep 117 and gain "...", making exactly 120.
    if (out.size() > SERVER_TEXT_MAX) {
        out.resize(SERVER_TEXT_MAX - 3);
        out += "...";
    }
    return out;
}

bool is_text(const std::string& bytes)
{
    bool letter = false;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // One control byte other than CR, LF or tab is enough to make the bytes a phone's.
        if ((b < 0x20 || b >= 0x7F) && b != '\r' && b != '\n' && b != '\t') return false;
        letter = letter || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    }
    // A letter is required, so "\r\n" alone or digits alone are not words.
    return letter;
}

// ser2net's words for a port or a device that another connection has, and for a
// device that it could not open.
ServerWords server_words(const std::string& text)
{
    // Checked first: this text also contains "already in use", which would otherwise read as
    // port_held.
    if (text.find("Port's device already in use") != std::string::npos) {
        return ServerWords::device_held;
    }
    if (text.find("already in use") != std::string::npos) return ServerWords::port_held;
    if (text.find("Device open failure") != std::string::npos) return ServerWords::device_failed;
    return ServerWords::other;
}

std::string server_text_quoted(const std::string& text)
{
    std::string out = "\"" + server_text_shown(text) + "\"";
    switch (server_words(text)) {
    case ServerWords::port_held: out += ": the port is held by another client"; break;
    case ServerWords::device_held:
        out += ": the serial device behind it is held by another client";
        break;
    case ServerWords::device_failed: out += ": the server could not open its serial device"; break;
    case ServerWords::other: break;
    }
    return out;
}

}  // namespace talvo
