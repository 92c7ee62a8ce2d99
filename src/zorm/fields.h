/* The byte fields that more than one part of the library reads or writes: the little-endian
 * words of every header, and the information block's offsets. Not installed. */
#ifndef ZORM_FIELDS_H
#define ZORM_FIELDS_H

#include <stddef.h>
#include <stdint.h>

/* Information block that the start-up code puts at the start of the load image. */
enum {
    InfoSignature = 4, /* "ZORM" */
    InfoCodeParas = 8, /* the data segment starts this many paragraphs into the image */
    InfoDataLen = 10,  /* initialised data bytes */
    InfoBssEnd = 12    /* end of uninitialised data, from the data segment's start */
};

static inline unsigned GetWord(const unsigned char *b, size_t i)
{
    return (unsigned)(b[i] | (b[i + 1] << 8));
}

static inline uint32_t GetDWord(const unsigned char *b, size_t i)
{
    return GetWord(b, i) | ((uint32_t)GetWord(b, i + 2) << 16);
}

static inline void SetDWord(unsigned char *b, size_t i, uint32_t d)
{
    int n;
    for (n = 0; n < 4; n++, d >>= 8)
        b[i + (size_t)n] = (unsigned char)d;
}

#endif
