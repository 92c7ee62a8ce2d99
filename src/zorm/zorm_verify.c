/* Verifying a ZORM file: against the conversion of its program, or against another ZORM
 * file; its first differences, their ids and texts. */
#include "zorm.h"

#include "fields.h"
#include "text.h"

#include <string.h>

/* What a ZORM file is compared with: a header, the code and the data without their
 * padding, each where the file should hold it, and the file's length. */
typedef struct Expected {
    const unsigned char *Header;
    const unsigned char *Code;
    long long CodeLen;
    const unsigned char *Data;
    long long DataAt, DataLen;
    long long Length;
} Expected;

/* Indexed by ZormDifferenceKind, with an empty entry at 0 for no difference. ZormDifferenceText
   reuses this table for its field names, so its order must follow the enum's. */
static const char *const DifferenceFields[] = {"",           "magic number", "reserved field",
                                               "code length", "data length", "bss length",
                                               "memory size", "code",        "data",
                                               "file length"};

/* Always returns ZormOk: a difference found is a successful comparison, not an error status. The
   caller learns of the difference from d->Kind. */
static ZormStatus Differs(ZormDifference *d, ZormDifferenceKind kind, long long offset,
                          long long expected, long long actual)
{
    d->Kind = kind;
    d->Offset = offset;
    d->Field = DifferenceFields[kind];
    d->Expected = expected;
    d->Actual = actual;
    return ZormOk;
}

/* The first byte of a segment that differs in the image, or -1; a byte past the image's
 * end differs. */
static long long FirstDifference(const unsigned char *image, size_t len, long long at,
                                 const unsigned char *expected, long long count)
{
    /* A byte at or past len counts as differing. Example: at 24, count 3, len 25: i 0 compares
       image[24], then i 1 reaches 25 >= 25 and returns 1. */
    long long i;
    for (i = 0; i < count; i++)
        if (at + i >= (long long)len || image[at + i] != expected[i])
            return i;
    return -1;
}

static ZormStatus Compare(const unsigned char *image, size_t len, const Expected *e,
                          ZormDifferenceKind after, ZormDifference *d)
{
    int kind;
    long long i;
    /* after is the last kind already reported, or ZormNoDifference to start. The scan resumes at
       the kind after it, so each call gives at most one difference. Callers pass back d->Kind to
       list the rest. With after ZormDiffLength the loop does not run, and the call reports no
       difference. */
    if ((int)after < ZormNoDifference || after >= ZormDifferenceCount)
        return ZormBadArgument;
    for (kind = (int)after + 1; kind < ZormDifferenceCount; kind++) {
        /* Header kinds are read without checking len, because both callers first require at least
           ZORM_HEADER_BYTES. Each kind's dword lies 4 bytes after the previous one's, the magic
           number at byte 0. */
        if (kind <= ZormDiffMemSize) {
            size_t at = (size_t)(kind - ZormDiffMagic) * 4;
            if (GetDWord(image, at) != GetDWord(e->Header, at))
                return Differs(d, (ZormDifferenceKind)kind, (long long)at, GetDWord(e->Header, at),
                               GetDWord(image, at));
        } else if (kind == ZormDiffCode) {
            /* Code is compared from the end of the header, for CodeLen bytes only. */
            i = FirstDifference(image, len, ZORM_HEADER_BYTES, e->Code, e->CodeLen);
            if (i >= 0)
                return Differs(d, ZormDiffCode, ZORM_HEADER_BYTES + i, e->Code[i],
                               ZORM_HEADER_BYTES + i < (long long)len ? image[ZORM_HEADER_BYTES + i] : -1);
        } else if (kind == ZormDiffData) {
            /* Data is compared at DataAt for DataLen bytes. Any padding after the code or after
               the data is never compared. */
            i = FirstDifference(image, len, e->DataAt, e->Data, e->DataLen);
            if (i >= 0)
                return Differs(d, ZormDiffData, e->DataAt + i, e->Data[i],
                               e->DataAt + i < (long long)len ? image[e->DataAt + i] : -1);
        } else if ((long long)len != e->Length) {
            /* The offset is where the shorter of the two ends. Example: len 100 and Length 112
               give offset 100, expected 112, actual 100. */
            return Differs(d, ZormDiffLength, (long long)len < e->Length ? (long long)len : e->Length,
                           e->Length, (long long)len);
        }
    }
    /* With no difference, d is zeroed so its kind reads as no difference. Field gets an empty text
       rather than a null pointer. */
    memset(d, 0, sizeof *d);
    d->Field = "";
    return ZormOk;
}

/* Builds the expected image from the program's conversion: a header made from it, its code, and
   its data placed after the rounded-up code. It then compares the image with it. */
ZormStatus ZormVerifyProgram(const unsigned char *image, size_t len, const unsigned char *program,
                             size_t programLen, uint32_t stackLen, ZormDifferenceKind after,
                             ZormDifference *d)
{
    ZormProgram p;
    unsigned char header[ZORM_HEADER_BYTES];
    Expected e;
    ZormStatus status;
    /* A null image passes only with len 0, and that then fails the length check below. */
    if ((image == NULL && len > 0) || d == NULL)
        return ZormNullPointer;
    if (len < ZORM_HEADER_BYTES)
        return ZormShortBuffer;
    /* programLen serves both as the buffer's size and as the program's file length. header lives
       on this stack frame, so Compare must finish before this function returns. */
    status = ZormReadProgram(&p, program, programLen, (long long)programLen, stackLen);
    if (status == ZormOk)
        status = ZormMakeHeader(&p, header, sizeof header);
    if (status != ZormOk)
        return status;
    e.Header = header;
    e.Code = program + p.CodeStart;
    e.CodeLen = p.CodeLen;
    e.Data = program + p.DataStart;
    e.DataAt = ZORM_HEADER_BYTES + (long long)ZormRoundUp(p.CodeLen);
    e.DataLen = p.DataLen;
    e.Length = ZormOutputLength(&p);
    return Compare(image, len, &e, after, d);
}

/* Takes the expected image from a reference ZORM file: its header, its code by its own header's
   code length, the data that follows, and its whole length. */
ZormStatus ZormVerifyImage(const unsigned char *image, size_t len, const unsigned char *reference,
                           size_t referenceLen, ZormDifferenceKind after, ZormDifference *d)
{
    Expected e;
    long long held, dataLen;
    uint32_t code, data;
    const unsigned char *block;
    if ((image == NULL && len > 0) || (reference == NULL && referenceLen > 0) || d == NULL)
        return ZormNullPointer;
    if (len < ZORM_HEADER_BYTES || referenceLen < ZORM_HEADER_BYTES)
        return ZormShortBuffer;
    code = GetDWord(reference, ZormFieldCode);
    data = GetDWord(reference, ZormFieldData);
    held = (long long)referenceLen - ZORM_HEADER_BYTES; /* what the reference holds of each */
    e.Header = reference;
    e.Code = reference + ZORM_HEADER_BYTES;
    /* The code is clamped to what the reference holds, so Compare never reads past it. Example:
       referenceLen 100 leaves held 76, so a code length of 96 compares 76 bytes. */
    e.CodeLen = code < held ? (long long)code : held;
    e.DataAt = ZORM_HEADER_BYTES + (long long)code;
    /* The data's own length is in the information block at the start of the load image,
     * where exe2zorm's start-up code put it: right after the header, at the start of the
     * code, or of the data where there is no code. The padding after the data is not
     * compared. */
    dataLen = data;
    block = reference + ZORM_HEADER_BYTES;
    /* The information block's data length is used only when all of these hold: the first segment
       and the reference both cover the block, the signature matches, and that length rounds up to
       the header's data length. Otherwise the header's data length, padding included, is compared. */
    if ((code > 0 ? code : data) >= ZORM_INFO_BLOCK_BYTES && held >= ZORM_INFO_BLOCK_BYTES &&
        memcmp(block + InfoSignature, "ZORM", 4) == 0 && ZormRoundUp(GetWord(block, InfoDataLen)) == data)
        dataLen = GetWord(block, InfoDataLen);
    held = (long long)referenceLen - e.DataAt;
    /* When the data would start at or past the reference's end, DataLen is 0. Data then only
       points at a valid byte and is never read. */
    e.Data = e.DataAt < (long long)referenceLen ? reference + e.DataAt : reference;
    e.DataLen = held <= 0 ? 0 : dataLen < held ? dataLen : held;
    e.Length = (long long)referenceLen;
    return Compare(image, len, &e, after, d);
}

const char *ZormDifferenceId(ZormDifferenceKind kind)
{
    switch (kind) {
    case ZormNoDifference:
    case ZormDifferenceCount: break;
    case ZormDiffMagic: return "magic-number";
    case ZormDiffReserved: return "reserved-field";
    case ZormDiffCodeLen: return "code-length";
    case ZormDiffDataLen: return "data-length";
    case ZormDiffBssLen: return "bss-length";
    case ZormDiffMemSize: return "memory-size";
    case ZormDiffCode: return "code-byte";
    case ZormDiffData: return "data-byte";
    case ZormDiffLength: return "file-length";
    }
    return "";
}

int ZormDifferenceText(const ZormDifference *d, char *text, size_t size)
{
    /* A null d gives NoText with -1, while no difference gives NoText with 0, at the end. */
    if (d == NULL)
        return NoText(text, size, -1);
    switch (d->Kind) {
    case ZormNoDifference:
    case ZormDifferenceCount: break;
    case ZormDiffMagic:
    case ZormDiffReserved:
    case ZormDiffCodeLen:
    case ZormDiffDataLen:
    case ZormDiffBssLen:
    case ZormDiffMemSize:
        return TEXT("%s (file byte %lld): %lld, expected %lld", DifferenceFields[d->Kind], d->Offset,
                    d->Actual, d->Expected);
    case ZormDiffCode:
    case ZormDiffData:
        /* A negative Actual means the image ended before this byte. */
        if (d->Actual < 0)
            return TEXT("%s byte at file byte %lld: the file ends, expected %02llX",
                        DifferenceFields[d->Kind], d->Offset, d->Expected);
        return TEXT("%s byte at file byte %lld: %02llX, expected %02llX", DifferenceFields[d->Kind],
                    d->Offset, d->Actual, d->Expected);
    case ZormDiffLength: return TEXT("length: %lld bytes, expected %lld", d->Actual, d->Expected);
    }
    return NoText(text, size, 0);
}
