// The filter of names for lines on a terminal (shown.h).
#include "shown.h"

// The length of the UTF-8 character at text (at most left bytes), or 0 where no well-formed
// one of two or more bytes starts there.
static std::size_t Utf8Length(const char *text, std::size_t left)
{
    unsigned char c = static_cast<unsigned char>(text[0]);
    std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (len == 0 || len > left)
        return 0;
    // Well-formed only: no overlong form (E0 and F0 need a second byte from A0 and 90), no
    // surrogate (ED needs one below A0), nothing past U+10FFFF (F4 needs one below 90).
    unsigned char second = static_cast<unsigned char>(text[1]);
    unsigned char low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
    unsigned char high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    if (second < low || second > high)
        return 0;
    for (std::size_t i = 2; i < len; i++)
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80)
            return 0;
    return len;
}

// Whether the UTF-8 character at text, of len bytes, is one that acts on the terminal or
// on the order of what it shows: a C1 control, a line or paragraph separator, a
// bidirectional mark, embedding, override or isolate.
static bool Hidden(const char *text, std::size_t len)
{
    unsigned char a = len >= 2 ? static_cast<unsigned char>(text[0]) : 0;
    unsigned char b = len >= 2 ? static_cast<unsigned char>(text[1]) : 0;
    unsigned char c = len >= 3 ? static_cast<unsigned char>(text[2]) : 0;
    if (len == 2)
        return (a == 0xc2 && b <= 0x9f) || (a == 0xd8 && b == 0x9c);  // U+0080 to U+009F, U+061C
    if (len != 3 || a != 0xe2)
        return false;
    if (b == 0x80)
        return (c >= 0xa8 && c <= 0xae) || c == 0x8e || c == 0x8f;  // U+2028 to U+202E, U+200E, U+200F
    return b == 0x81 && c >= 0xa6 && c <= 0xa9;  // U+2066 to U+2069
}

std::size_t KeepShown(char *text, std::size_t len)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t charLen = Utf8Length(text + i, len - i);
        if (c < 0x20 || c == 0x7f || (charLen == 0 && c >= 0x80 && c <= 0x9f) || Hidden(text + i, charLen)) {
            text[kept++] = '?';
            i += charLen > 1 ? charLen - 1 : 0;
            continue;
        }
        for (std::size_t j = 0; j < (charLen > 1 ? charLen : 1); j++)
            text[kept++] = text[i + j];
        i += charLen > 1 ? charLen - 1 : 0;
    }
    return kept;
}
