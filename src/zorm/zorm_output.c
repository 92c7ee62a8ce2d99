/* The ZORM file that exe2zorm writes for a program that fits: its layout, its header, its
 * length and its every byte, padding included. */
#include "zorm.h"

#include "fields.h"

#include <string.h>

/* exe2zorm moves code and data through its one buffer in chunks of this size; the padding
 * is whatever the buffer's first bytes hold then (see WriteImage). */
enum { ChunkBytes = 16384 };

ZormStatus ZormMakeLayout(const ZormProgram *p, ZormLayout *layout)
{
    uint32_t dataOffset;
    if (p == NULL || layout == NULL)
        return ZormNullPointer;
    if (!ZormLayoutKnown(p))
        return ZormNotKnown;
    /* 24 is the size of the ZORM header, which precedes the code in the output. Computed
     * in unsigned 32 bits and shown signed, so a wrapped length reads negative. */
    dataOffset = p->DataStart - p->HdrSize + 24;
    layout->CodeStart = (int32_t)(p->CodeStart - p->HdrSize + 24);
    layout->CodeLen = (int32_t)ZormRoundUp(p->CodeLen);
    layout->DataStart = (int32_t)dataOffset;
    layout->DataLen = (int32_t)ZormRoundUp(p->DataLen);
    layout->BssStart = (int32_t)(dataOffset + ZormRoundUp(p->DataLen));
    layout->BssLen = (int32_t)ZormRoundUp(p->BssLen);
    layout->StackLen = (int32_t)ZormRoundUp(p->StackLen);
    return ZormOk;
}

/* ZormOk for a program known to fit, otherwise why not. */
static ZormStatus Converts(const ZormProgram *p)
{
    switch (ZormFits(p)) {
    case ZormYes: return ZormOk;
    case ZormNo: return ZormDoesNotFit;
    case ZormUnknown: break;
    }
    return ZormNotKnown;
}

ZormStatus ZormMakeHeader(const ZormProgram *p, unsigned char *header, size_t size)
{
    uint32_t code, data, bss;
    ZormStatus status;
    if (p == NULL || header == NULL)
        return ZormNullPointer;
    status = Converts(p);
    if (status != ZormOk)
        return status;
    if (size < ZORM_HEADER_BYTES)
        return ZormNoRoom;
    code = ZormRoundUp(p->CodeLen);
    data = ZormRoundUp(p->DataLen);
    bss = ZormRoundUp(p->BssLen);
    SetDWord(header, ZormFieldMagic, ZORM_MAGIC);
    SetDWord(header, ZormFieldReserved, 0);
    SetDWord(header, ZormFieldCode, code);
    SetDWord(header, ZormFieldData, data);
    SetDWord(header, ZormFieldBss, bss);
    SetDWord(header, ZormFieldMemory, code + data + bss + ZormRoundUp(p->StackLen));
    return ZormOk;
}

long long ZormOutputLength(const ZormProgram *p)
{
    if (Converts(p) != ZormOk)
        return -1;
    return ZORM_HEADER_BYTES + (long long)ZormRoundUp(p->CodeLen) + ZormRoundUp(p->DataLen);
}

/* The first 16 bytes of exe2zorm's buffer, all that its padding (at most 15 bytes) takes:
 * each read and each composed header leaves its first bytes there. */
typedef struct Window {
    unsigned char Bytes[16];
} Window;

static void Leave(Window *w, const unsigned char *from, size_t len)
{
    memcpy(w->Bytes, from, len < 16 ? len : 16);
}

/* exe2zorm's CopySegment: the segment in chunks through the buffer, then its padding. */
static size_t CopySegment(Window *w, const unsigned char *from, uint32_t len, unsigned char *to)
{
    uint32_t done = 0, rest = len % 16;
    while (done < len) {
        uint32_t chunk = len - done > ChunkBytes ? ChunkBytes : len - done;
        Leave(w, from + done, chunk);
        done += chunk;
    }
    memcpy(to, from, len);
    if (rest == 0)
        return len;
    memcpy(to + len, w->Bytes, 16 - rest);
    return len + 16 - rest;
}

ZormStatus ZormWriteImage(const unsigned char *program, size_t len, uint32_t stackLen,
                          unsigned char *image, size_t size, size_t *length)
{
    ZormProgram p;
    Window w;
    long long total;
    size_t at;
    ZormStatus status = ZormReadProgram(&p, program, len, (long long)len, stackLen);
    if (length != NULL)
        *length = 0;
    if (status != ZormOk)
        return status;
    status = Converts(&p);
    if (status != ZormOk)
        return status;
    total = ZormOutputLength(&p);
    if (length != NULL)
        *length = (size_t)total;
    if (image == NULL) /* with size 0: a question for the length alone */
        return size > 0 ? ZormNullPointer : ZormNoRoom;
    if (size < (size_t)total)
        return ZormNoRoom;

    /* What exe2zorm's buffer holds as it goes: the MZ header, the information block, the
     * data's last byte (read to see that the file holds it), the header composed. */
    memset(&w, 0, sizeof w);
    Leave(&w, program, ZORM_MZ_HEADER_BYTES);
    Leave(&w, program + p.HdrSize, ZORM_INFO_BLOCK_BYTES);
    w.Bytes[0] = program[(uint32_t)(p.DataStart + p.DataLen) - 1];
    (void)ZormMakeHeader(&p, image, ZORM_HEADER_BYTES);
    Leave(&w, image, ZORM_HEADER_BYTES);
    at = ZORM_HEADER_BYTES;
    at += CopySegment(&w, program + p.CodeStart, p.CodeLen, image + at);
    (void)CopySegment(&w, program + p.DataStart, p.DataLen, image + at);
    return ZormOk;
}
