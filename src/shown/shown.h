// What a line on a terminal may show of a name: exe2zorm's lines on standard error and every
// line of zorminfo pass the same filter.
#ifndef EXE2ZORM_SHOWN_H
#define EXE2ZORM_SHOWN_H

#include <cstddef>

// Rewrites the len bytes at text in place so that they stay on one line and cannot act on
// a terminal, and returns their new length (never more than len). Controls, C1 controls
// (U+0080 to U+009F in UTF-8, and 0x80 to 0x9F as raw bytes, which an 8-bit terminal reads
// as controls, in ill-formed UTF-8 too), the line and paragraph separators (U+2028, U+2029)
// and the controls that reorder text on the screen (U+200E, U+200F, U+061C, U+202A to
// U+202E, U+2066 to U+2069) become "?". Any other character of well-formed UTF-8 stays, and
// so does any other byte.
std::size_t KeepShown(char *text, std::size_t len);

#endif
