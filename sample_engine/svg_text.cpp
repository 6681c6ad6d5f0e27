// UTF-8 decoding with the XML character rules, escaping and shortening.
#include "svg_text.h"

#include <stdint.h>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr char kEllipsis[] = "\xE2\x80\xA6";

// Whether byte continues a UTF-8 character rather than starting one.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character at text[at]; returns its length in bytes, or 0 when
// the bytes there are not well-formed UTF-8.
size_t decodeCharacter(const std::string &text, size_t at, uint32_t *character) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    size_t remaining = text.size() - at;
    unsigned char lead = byte(0);
    size_t length;
    uint32_t value;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead < 0x80) {
        *character = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (remaining < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) {
            return 0;
        }
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    *character = value;
    return length;
}

// Whether XML 1.0 allows the character in a document.
bool isXmlCharacter(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

void appendEscaped(std::string &out, const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        uint32_t character = 0;
        size_t length = decodeCharacter(text, at, &character);
        if (length == 0 || !isXmlCharacter(character)) {
            out += kReplacement;
            at += length == 0 ? 1 : length;
            continue;
        }
        switch (character) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.append(text, at, length);
        }
        at += length;
    }
}

size_t textLength(const std::string &text) {
    size_t count = 0;
    for (char c : text) {
        if (!isContinuation(static_cast<unsigned char>(c))) {
            ++count;
        }
    }
    return count;
}

std::string shortenText(const std::string &text, size_t limit) {
    if (textLength(text) <= limit) {
        return text;
    }
    if (limit == 0) {
        return std::string();
    }
    size_t kept = 0;
    size_t at = 0;
    while (at < text.size()) {
        if (!isContinuation(static_cast<unsigned char>(text[at]))) {
            if (kept == limit - 1) {
                break;
            }
            ++kept;
        }
        ++at;
    }
    return text.substr(0, at) + kEllipsis;
}
