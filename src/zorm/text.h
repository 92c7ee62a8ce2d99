/* The library's texts (reasons, problems, differences), written into a caller's buffer.
 * Not installed. */
#ifndef ZORM_TEXT_H
#define ZORM_TEXT_H

#include <stddef.h>
#include <stdio.h>

/* Each text is checked against its arguments like a printf format, in every file that
 * includes this one. */
#pragma GCC diagnostic error "-Wformat"

/* A text into a caller's buffer: its full length, as snprintf gives it. A null text
 * takes nothing, whatever size says. */
#define TEXT(...) (text == NULL ? snprintf(NULL, 0, __VA_ARGS__) : snprintf(text, size, __VA_ARGS__))

static inline int NoText(char *text, size_t size, int result)
{
    if (text != NULL && size > 0)
        text[0] = '\0';
    return result;
}

#endif
