/* The rules of the ZORM format: fitness of a DOS program for export, the file exe2zorm
 * writes for it, and the ZORM file. Written in C, so that a C program links it with the C
 * driver and needs no C++ runtime. This file holds what every part shares: the library's
 * version, its statuses in words and the one rounding. */
#include "zorm.h"

const char *ZormVersion(void)
{
    return ZORM_VERSION;
}

const char *ZormStatusText(ZormStatus status)
{
    switch (status) {
    case ZormOk: return "done";
    case ZormNullPointer: return "a pointer that may not be null is null";
    case ZormShortBuffer: return "fewer bytes given than the read needs";
    case ZormBadArgument: return "a length that contradicts the bytes given";
    case ZormStackTooLarge: return "a stack and gap above 0xFFFFFFF0, which exe2zorm refuses";
    case ZormNotKnown: return "the answer needs bytes or a length not given";
    case ZormDoesNotFit: return "the program does not fit: exe2zorm writes nothing for it";
    case ZormNoRoom: return "the buffer is too small for what is written";
    case ZormStatusCount: break;
    }
    return "";
}

const char *ZormStatusId(ZormStatus status)
{
    switch (status) {
    case ZormOk: return "ok";
    case ZormNullPointer: return "null-pointer";
    case ZormShortBuffer: return "short-buffer";
    case ZormBadArgument: return "bad-argument";
    case ZormStackTooLarge: return "stack-too-large";
    case ZormNotKnown: return "not-known";
    case ZormDoesNotFit: return "does-not-fit";
    case ZormNoRoom: return "no-room";
    case ZormStatusCount: break;
    }
    return "";
}

uint32_t ZormRoundUp(uint32_t size)
{
    if ((size & 15) == 0)
        return size;
    return ((size + 16) >> 4) << 4;
}
