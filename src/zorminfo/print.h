// zorminfo's two forms of output: lines of "Name: value" for people, JSON for scripts.
#ifndef ZORMINFO_PRINT_H
#define ZORMINFO_PRINT_H

#include <cstdio>

// Human form: "  Name:" in a column of its own, then the value.
__attribute__((format(printf, 2, 3))) void Field(const char *name, const char *format, ...);
// A name on one line, whatever it holds: controls, C1 controls and line separators become
// "?", as in exe2zorm's lines.
void PutSafeName(std::FILE *to, const char *name);
// A JSON string: quotes, backslashes and controls escaped; a byte that is not part of valid
// UTF-8 becomes the character of the same number (\u0080 to \u00FF), so the document stays
// valid whatever a name holds.
void PutJsonString(const char *text);

#endif
