// Output helpers: aligned fields, safe names, JSON strings.
#include "print.h"

#include <cstdarg>
#include <cstring>

#include "shown/shown.h"

// NOLINTNEXTLINE(cert-dcl50-cpp): C's variadic form, whose format the compiler checks
void Field(const char *name, const char *format, ...)
{
    char label[64];
    (void)std::snprintf(label, sizeof label, "%s:", name);
    (void)std::printf("  %-35s", label);
    std::va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    (void)std::vprintf(format, args);
    va_end(args);
    (void)std::putchar('\n');
}

void PutSafeName(std::FILE *to, const char *name)
{
    // The longest argument Linux takes, and more than any name a file can have.
    static char line[131072];
    std::size_t len = std::strlen(name);
    if (len > sizeof line)
        len = sizeof line;
    std::memcpy(line, name, len);
    len = KeepShown(line, len);
    (void)std::fwrite(line, 1, len, to);
}

// The length of the valid UTF-8 sequence of more than one byte at p, or 0.
static int Utf8Sequence(const unsigned char *p)
{
    unsigned char c = p[0];
    int len;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        if (c == 0xe0)
            low = 0xa0;  // no overlong forms
        if (c == 0xed)
            high = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0)
            low = 0x90;
        if (c == 0xf4)
            high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < len; i++)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    return len;
}

// The character of the valid UTF-8 sequence of len bytes at p.
static unsigned CodePoint(const unsigned char *p, int len)
{
    unsigned c = p[0] & (len == 2 ? 0x1fU : len == 3 ? 0x0fU : 0x07U);
    for (int i = 1; i < len; i++)
        c = (c << 6) | (p[i] & 0x3fU);
    return c;
}

// The characters that the filter of exe2zorm's lines shows as ? (shown/shown.h): C1
// controls, the line and paragraph separators, and those that reorder text on the screen.
// JSON writes them escaped, so the name stays exact and none reaches a terminal raw.
static bool ActsOnTerminal(unsigned c)
{
    return (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x200e || c == 0x200f ||
           c == 0x061c || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void PutJsonString(const char *text)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    (void)std::putchar('"');
    while (*p != 0) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            (void)std::printf("\\%c", c);
            p++;
        } else if (c < 0x20 || c == 0x7f) {
            (void)std::printf("\\u%04x", c);
            p++;
        } else if (c < 0x80) {
            (void)std::putchar(c);
            p++;
        } else {
            int len = Utf8Sequence(p);
            if (len == 0) {
                (void)std::printf("\\u%04x", c);
                p++;
            } else if (ActsOnTerminal(CodePoint(p, len))) {
                (void)std::printf("\\u%04x", CodePoint(p, len));
                p += len;
            } else {
                (void)std::fwrite(p, 1, static_cast<std::size_t>(len), stdout);
                p += len;
            }
        }
    }
    (void)std::putchar('"');
}
