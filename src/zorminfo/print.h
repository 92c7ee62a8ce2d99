// zorminfo's two forms of output: lines of "Name: value" for people, JSON for scripts.
#ifndef ZORMINFO_PRINT_H
#define ZORMINFO_PRINT_H

#include <cstdio>

// mingw-w64 names the kind of format its printf reads.
#ifdef __MINGW_PRINTF_FORMAT
#define ZORMINFO_FORMAT __MINGW_PRINTF_FORMAT
#else
#define ZORMINFO_FORMAT printf
#endif

// Human form: "  Name:" in a column of its own, then the value.
__attribute__((format(ZORMINFO_FORMAT, 2, 3))) void Field(const char *name, const char *format, ...);
// A name on one line, whatever it holds: it passes the filter of exe2zorm's lines
// (shown/shown.h), which turns controls, C1 controls, line separators and bidirectional
// controls into "?".
void PutSafeName(std::FILE *to, const char *name);
// A JSON string: quotes, backslashes and controls escaped, and so are the characters that
// PutSafeName shows as "?" (C1 controls, separators, bidirectional controls), as \uXXXX; a
// byte that is not part of valid UTF-8 becomes the character of the same number (\u0080 to
// \u00FF), so the document stays valid whatever a name holds.
void PutJsonString(const char *text);

#endif
