/* The rules of the ZORM format: fitness of a DOS program for export, the file exe2zorm
 * writes for it, and the ZORM file. Written in C, so that a C program links it with the C
 * driver and needs no C++ runtime. */
#include "zorm.h"

#include "messages.h"

#include <stdio.h>
#include <string.h>

/* Each text is checked against its arguments like a printf format. */
#pragma GCC diagnostic error "-Wformat"

/* MZ header, the first 28 bytes of the file. */
enum {
    MzLastPageBytes = 2, /* bytes used in the last 512-byte page, 0 = full */
    MzPages = 4,         /* 512-byte pages, the partial last one included */
    MzRelocations = 6,
    /* Header size in 16-byte paragraphs; times 16 it gives HdrSize, the file offset where the load
       image begins. */
    MzHeaderParas = 8,
    MzMinAlloc = 10,
    MzMaxAlloc = 12,
    MzSS = 14,
    MzSP = 16,
    MzChecksum = 18,
    MzEntry = 20, /* IP, then CS */
    /* File offset of the relocation table, whose first entry ReadRelocation reads when the bytes
       given reach it. */
    MzRelocationTable = 24,
    MzOverlay = 26
};

/* Information block that the start-up code puts at the start of the load image. */
enum {
    /* Offsets within the block, counted from the image start: HdrSize in a DOS file, or the code's
       first byte in a ZORM file (see ZormVerifyImage). */
    InfoSignature = 4, /* "ZORM" */
    InfoCodeParas = 8, /* the data segment starts this many paragraphs into the image */
    InfoDataLen = 10,  /* initialised data bytes */
    InfoBssEnd = 12    /* end of uninitialised data, from the data segment's start */
};

/* exe2zorm moves code and data through its one buffer in chunks of this size; the padding
 * is whatever the buffer's first bytes hold then (see WriteImage). */
enum { ChunkBytes = 16384 };

/* The largest code in any file exe2zorm writes: 4095 paragraphs. */
static const long long MostCode = 65520;

/* Little-endian: b[i] is the low byte, so the bytes 0x34 0x12 read as 0x1234. Both b[i] and b[i +
   1] are read, so the caller keeps i + 1 inside the buffer. */
static unsigned GetWord(const unsigned char *b, size_t i)
{
    return (unsigned)(b[i] | (b[i + 1] << 8));
}

/* Two little-endian words, low word first, so four bytes from b[i] to b[i + 3] are read. */
static uint32_t GetDWord(const unsigned char *b, size_t i)
{
    return GetWord(b, i) | ((uint32_t)GetWord(b, i + 2) << 16);
}

/* The inverse of GetDWord: stores the low byte first and shifts d right by 8 each step, so
   0x0A0B0C0D becomes 0D 0C 0B 0A at b[i] to b[i + 3]. */
static void SetDWord(unsigned char *b, size_t i, uint32_t d)
{
    int n;
    for (n = 0; n < 4; n++, d >>= 8)
        b[i + (size_t)n] = (unsigned char)d;
}

/* A text into a caller's buffer: its full length, as snprintf gives it. A null text
 * takes nothing, whatever size says. */
#define TEXT(...) (text == NULL ? snprintf(NULL, 0, __VA_ARGS__) : snprintf(text, size, __VA_ARGS__))

/* Leaves an empty string in any buffer that can hold one and passes result through: -1 where the
   caller's input pointer is null, 0 where the kind has no text. A caller can tell these apart from
   a written length. */
static int NoText(char *text, size_t size, int result)
{
    if (text != NULL && size > 0)
        text[0] = '\0';
    return result;
}

const char *ZormVersion(void)
{
    return ZORM_VERSION;
}

/* One fixed sentence per status. ZormStatusCount, and any value outside the enumeration, give an
   empty string. */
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

/* Short identifiers in the same cases as ZormStatusText, suited to machine-readable output; an
   unknown status gives an empty string. */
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

/* Rounds up to the next paragraph: 17 gives (33 >> 4) << 4 = 32, 15 gives 16, and 32 stays 32. A
   multiple of 16 returns at once, so the addition only happens where the low four bits are not
   zero. */
uint32_t ZormRoundUp(uint32_t size)
{
    if ((size & 15) == 0)
        return size;
    return ((size + 16) >> 4) << 4;
}

/* ---- A DOS program ---- */

ZormStatus ZormReadMzHeader(ZormProgram *p, const unsigned char *mz, size_t len, long long fileLen,
                            uint32_t stackLen)
{
    /* Fills p from the first bytes of a DOS program. len is how many bytes mz holds. fileLen is
       the whole file's length, or -1 where it is not known, and it may not be below len. */
    long long pages, lastPageBytes;
    if (p == NULL)
        return ZormNullPointer;
    /* Cleared first, with FileLen at -1, so every early return leaves p with no header, no block
       and an unknown length rather than a caller's stale values. */
    memset(p, 0, sizeof *p);
    p->FileLen = -1;
    if (mz == NULL && len > 0)
        return ZormNullPointer;
    /* -1 is the only negative length allowed. A known file shorter than the bytes given
       contradicts them. */
    if (fileLen < -1 || (fileLen >= 0 && (unsigned long long)fileLen < len))
        return ZormBadArgument;
    if (stackLen > ZORM_MOST_STACK)
        return ZormStackTooLarge;
    /* The lengths are recorded before the header check, so even a start too short for a header
       still tells ZormCheck how much of the file is known. */
    p->FileLen = fileLen;
    p->LeastLen = (long long)len;
    /* Rounded here as exe2zorm rounds -s, so that every answer takes the same stack. */
    p->StackLen = ZormRoundUp(stackLen);
    /* ZormReadProgram turns this status into success. A start this short means the short-header
       misfit, not a call error. */
    if (len < ZORM_MZ_HEADER_BYTES)
        return ZormShortBuffer;

    /* Every field is read from here on, even for a file that does not begin with MZ; ZormCheck
       judges the signature. */
    p->HasHeader = 1;
    p->Mz.Signature[0] = mz[0];
    p->Mz.Signature[1] = mz[1];
    p->Mz.LastPageBytes = (uint16_t)GetWord(mz, MzLastPageBytes);
    p->Mz.Pages = (uint16_t)GetWord(mz, MzPages);
    p->Mz.Relocations = (uint16_t)GetWord(mz, MzRelocations);
    p->Mz.HeaderParas = (uint16_t)GetWord(mz, MzHeaderParas);
    p->Mz.MinAlloc = (uint16_t)GetWord(mz, MzMinAlloc);
    p->Mz.MaxAlloc = (uint16_t)GetWord(mz, MzMaxAlloc);
    p->Mz.InitialSS = (uint16_t)GetWord(mz, MzSS);
    p->Mz.InitialSP = (uint16_t)GetWord(mz, MzSP);
    p->Mz.Checksum = (uint16_t)GetWord(mz, MzChecksum);
    p->Mz.InitialIP = (uint16_t)GetWord(mz, MzEntry);
    p->Mz.InitialCS = (uint16_t)GetWord(mz, MzEntry + 2);
    p->Mz.RelocationTable = (uint16_t)GetWord(mz, MzRelocationTable);
    p->Mz.Overlay = (uint16_t)GetWord(mz, MzOverlay);
    /* The file offset where the load image begins, and with it the information block and the code. */
    p->HdrSize = (uint32_t)p->Mz.HeaderParas * 16;
    /* Signed and wide, so a header larger than its file gives an empty image, not a huge one. */
    pages = p->Mz.Pages;
    lastPageBytes = p->Mz.LastPageBytes;
    /* Pages counts 512-byte pages, the last partial one included. Example: 3 pages, 100 bytes in
       the last and 2 header paragraphs give 2 * 512 + 100 - 32 = 1092 image bytes. LastPageBytes 0
       counts the last page as full. */
    p->ImageLen = lastPageBytes == 0 ? pages * 512 - p->HdrSize
                                     : (pages - 1) * 512 + lastPageBytes - p->HdrSize;
    if (p->ImageLen < 0)
        p->ImageLen = 0;
    return ZormOk;
}

/* Reads the block found at the start of the load image. ZormReadMzHeader must have succeeded on p
   first, since the block's file offset is HdrSize and HasHeader gates this call. */
ZormStatus ZormReadInfoBlock(ZormProgram *p, const unsigned char *block, size_t len)
{
    long long end;
    if (p == NULL || (block == NULL && len > 0))
        return ZormNullPointer;
    if (!p->HasHeader)
        return ZormNotKnown;
    if (len < ZORM_INFO_BLOCK_BYTES)
        return ZormShortBuffer;
    /* The file offset one past the bytes given. A known file length below it contradicts the
       caller. */
    end = (long long)p->HdrSize + (long long)len;
    if (p->FileLen >= 0 && p->FileLen < end)
        return ZormBadArgument;
    /* Raises the known lower bound on the file's length, which Reaches uses when the full length
       is not known. */
    if (p->LeastLen < end)
        p->LeastLen = end;
    p->HasBlock = 1;
    /* The signature is only copied here and judged by ZormLayoutKnown, so a block is read even
       where its signature is wrong. */
    memcpy(p->BlockSignature, block + InfoSignature, 4);
    p->CodeParas = (uint16_t)GetWord(block, InfoCodeParas);
    p->BssEnd = (uint16_t)GetWord(block, InfoBssEnd);
    /* The code begins where the image begins, so CodeStart equals HdrSize and the data follows the
       code's whole paragraphs. Example: HdrSize 32 and 256 code paragraphs give CodeLen 4096 and
       DataStart 4128. */
    p->CodeStart = p->HdrSize;
    p->CodeLen = (uint32_t)p->CodeParas * 16;
    p->DataStart = p->CodeStart + p->CodeLen;
    p->DataLen = GetWord(block, InfoDataLen);
    /* BssEnd is counted from the data segment's start, so the uninitialised part is what lies past
       the initialised bytes: BssEnd 1200 with DataLen 1000 gives 200. */
    p->BssLen = p->BssEnd - p->DataLen;
    return ZormOk;
}

/* The first relocation entry and the word it patches, where the bytes hold them. */
static void ReadRelocation(ZormProgram *p, const unsigned char *file, size_t len)
{
    ZormRelocation *r = &p->Relocation;
    size_t at = p->Mz.RelocationTable;
    /* Nothing is recorded when there are no entries or when the first entry's four bytes lie past
       what was given. Known then stays 0 from the clearing in ZormReadMzHeader. */
    if (p->Mz.Relocations == 0 || at + 4 > len)
        return;
    r->Known = 1;
    r->Offset = (uint16_t)GetWord(file, at);
    r->Segment = (uint16_t)GetWord(file, at + 2);
    /* The entry's segment and offset are image-relative, so they are turned into a file offset:
       HdrSize 32, segment 1 and offset 4 give 32 + 16 + 4 = 52. */
    r->FileOffset = (long long)p->HdrSize + (long long)r->Segment * 16 + r->Offset;
    /* The patched word is read only where both of its bytes are among those given. */
    if ((unsigned long long)r->FileOffset + 2 <= len) {
        r->WordKnown = 1;
        r->Word = (uint16_t)GetWord(file, (size_t)r->FileOffset);
    }
}

/* Reads all that the given bytes allow: the header, the first relocation and the information
   block. An argument error stops it, but too few bytes only leave the later parts unknown. */
ZormStatus ZormReadProgram(ZormProgram *p, const unsigned char *file, size_t len, long long fileLen,
                           uint32_t stackLen)
{
    ZormStatus status = ZormReadMzHeader(p, file, len, fileLen, stackLen);
    if (status == ZormShortBuffer)
        return ZormOk; /* a file or a start shorter than the header: only its length is known */
    if (status != ZormOk)
        return status;
    ReadRelocation(p, file, len);
    /* The block is read only when all its bytes are present. Otherwise HasBlock stays 0, and the
       checks answer unknown or report a short block. */
    if ((unsigned long long)p->HdrSize + ZORM_INFO_BLOCK_BYTES <= len)
        return ZormReadInfoBlock(p, file + p->HdrSize, len - p->HdrSize);
    return ZormOk;
}

/* The lengths from the block are trusted only once a block was read and carries the ZORM
   signature. Every size check, ZormMakeLayout and the writing functions wait on this. */
int ZormLayoutKnown(const ZormProgram *p)
{
    return p != NULL && p->HasBlock && memcmp(p->BlockSignature, "ZORM", 4) == 0;
}

/* Fills the caller's four values, where it gave an array, and answers yes. Every reported misfit
   passes through here, so value holds exactly what ZormReason prints for it, with unused slots
   zero. */
static ZormAnswer Has(long long *value, long long a, long long b, long long c, long long d)
{
    if (value != NULL) {
        value[0] = a;
        value[1] = b;
        value[2] = c;
        value[3] = d;
    }
    return ZormYes;
}

/* Whether a file of at least `at` bytes is known: from the length, or the bytes given. */
static ZormAnswer Reaches(const ZormProgram *p, long long at)
{
    /* A known length answers definitely. Without it, the bytes given are only a lower bound: they
       can prove the file reaches at, but never that it stops short, so the answer is yes or
       unknown and never no. */
    if (p->FileLen >= 0)
        return p->FileLen >= at ? ZormYes : ZormNo;
    return p->LeastLen >= at ? ZormYes : ZormUnknown;
}

/* Answers one check against what is known. The first switch needs only the header or the block.
   The second needs a valid layout and answers unknown without one. Yes means exe2zorm rejects the
   program for this reason, and value is then filled for ZormReason. */
ZormAnswer ZormCheck(const ZormProgram *p, ZormMisfit check, long long value[ZORM_VALUES])
{
    long long imageUsed, codeEnd, dataEnd, dataSegment;
    ZormAnswer reaches;
    if (p == NULL)
        return ZormUnknown;
    /* The bytes of the image that the output copies: the code's whole paragraphs plus the
       initialised data. */
    imageUsed = (long long)p->CodeLen + p->DataLen;
    codeEnd = (long long)p->CodeStart + p->CodeLen;
    /* Cut to 32 bits, like the same sum in ZormWriteImage that indexes the data's last byte, so
       both agree on where the data ends. */
    dataEnd = (uint32_t)(p->DataStart + p->DataLen);
    /* The stack as exe2zorm takes -s: rounded up to 16, and never above 0xFFFFFFF0. */
    dataSegment = (long long)p->DataLen + p->BssLen + ZormRoundUp(p->StackLen);
    switch (check) {
    /* These are not checks, so they never report a misfit. */
    case ZormNoMisfit:
    case ZormMisfitCount: return ZormNo;
    case ZormShortHeader:
        if (p->HasHeader)
            return ZormNo;
        /* A header that was not read is a misfit only when the file is known to be shorter than 28
           bytes. Where only the given bytes are short, the answer stays unknown. */
        if (Reaches(p, ZORM_MZ_HEADER_BYTES) == ZormNo)
            return Has(value, p->FileLen, 0, 0, 0);
        return ZormUnknown;
    case ZormNotMz:
    case ZormRelocations:
    case ZormEntry:
        if (!p->HasHeader)
            return ZormUnknown;
        /* The three header checks share the need for a header, then each tests its own field: the
           signature bytes M and Z, exactly one relocation, and entry 0000:0000. */
        if (check == ZormNotMz && (p->Mz.Signature[0] != 'M' || p->Mz.Signature[1] != 'Z'))
            return Has(value, p->Mz.Signature[0], p->Mz.Signature[1], 0, 0);
        if (check == ZormRelocations && p->Mz.Relocations != 1)
            return Has(value, p->Mz.Relocations, 0, 0, 0);
        if (check == ZormEntry && (p->Mz.InitialCS != 0 || p->Mz.InitialIP != 0))
            return Has(value, p->Mz.InitialCS, p->Mz.InitialIP, 0, 0);
        return ZormNo;
    case ZormShortBlock:
        if (p->HasBlock)
            return ZormNo;
        if (!p->HasHeader)
            return ZormUnknown;
        /* With a header but no block, the misfit is a file that ends before the block does.
           Example: HdrSize 32 and a 40-byte file end before 32 + 14 = 46. */
        reaches = Reaches(p, (long long)p->HdrSize + ZORM_INFO_BLOCK_BYTES);
        if (reaches == ZormNo)
            return Has(value, p->HdrSize, p->FileLen, 0, 0);
        return reaches == ZormYes ? ZormNo : ZormUnknown;
    case ZormNoZorm:
        if (!p->HasBlock)
            return ZormUnknown;
        /* A block without the signature is reported with all values zero, since ZormReason's text
           for it prints none. */
        return ZormLayoutKnown(p) ? ZormNo : Has(value, 0, 0, 0, 0);
    default: break;
    }
    /* Every check below reads CodeLen, DataLen or BssEnd, which only mean something under a valid
       signature. */
    if (!ZormLayoutKnown(p))
        return ZormUnknown;
    switch (check) {
    case ZormCode64kB:
        /* CodeParas is a 16-bit count, so CodeLen can reach 0xFFFF0. This check fires from 4096
           paragraphs (65536 bytes) up. */
        if (p->CodeLen > 0xFFFF)
            return Has(value, p->CodeLen, p->CodeLen / 16, 0, 0);
        return ZormNo;
    case ZormBssBeforeData:
        if (p->BssEnd < p->DataLen)
            return Has(value, p->BssEnd, p->DataLen, 0, 0);
        return ZormNo;
    case ZormEmpty: return imageUsed == 0 ? Has(value, 0, 0, 0, 0) : ZormNo;
    case ZormPastImage:
        /* Example: 4096 code bytes and 1000 data bytes in a 4500-byte image end 596 bytes past it. */
        if (imageUsed > p->ImageLen)
            return Has(value, imageUsed - p->ImageLen, p->ImageLen, p->CodeLen, p->DataLen);
        return ZormNo;
    /* Example: 1000 data bytes, 200 bss bytes and a stack of 64400 give 65600 bytes, more than
       65535, so this fires with those four values. */
    case ZormData64kB:
        if (p->StackLen > ZORM_MOST_STACK) /* set by the caller: no -s that exe2zorm takes */
            return ZormUnknown;
        /* The uninitialised data has no length while it ends before the initialised data. */
        if (p->BssEnd >= p->DataLen && dataSegment > 0xFFFF)
            return Has(value, p->DataLen, p->BssLen, ZormRoundUp(p->StackLen), dataSegment);
        return ZormNo;
    case ZormShortCode:
        /* exe2zorm reads the data's last byte before it writes: a file that ends before it
         * ends in the code or in the data. */
        reaches = Reaches(p, codeEnd);
        /* This is reported only when neither end is reached. That needs a known file length, since
           Reaches says no only then. */
        if (reaches == ZormNo && Reaches(p, dataEnd) == ZormNo)
            return Has(value, codeEnd, p->FileLen, 0, 0);
        /* An unknown code end stays unknown; a reached one gives no. */
        return reaches == ZormYes ? ZormNo : reaches;
    case ZormShortData:
        reaches = Reaches(p, dataEnd);
        /* Here the file reaches the code's end but stops before the data's end, so the data is
           short. Where even the code end is not reached, ShortCode is the misfit and this check
           says no, so a cut-off file gets only one of the two. */
        if (reaches == ZormNo && Reaches(p, codeEnd) == ZormYes)
            return Has(value, dataEnd, p->FileLen, 0, 0);
        if (reaches == ZormYes || Reaches(p, codeEnd) == ZormNo)
            return ZormNo;
        return ZormUnknown;
    default: break;
    }
    /* Checks named in neither switch answer no. */
    return ZormNo;
}

/* A misfit past which exe2zorm has nothing more to look at. */
static int Final(ZormMisfit m)
{
    /* Past these, the later checks are unknown or meaningless, so ZormNextMisfit stops after them. */
    return m == ZormShortHeader || m == ZormNotMz || m == ZormShortBlock || m == ZormNoZorm;
}

/* Walks the misfits in enumeration order: pass ZormNoMisfit for the first, then each result, until
   ZormNoMisfit comes back. Only definite yes answers are returned, and unknown ones are passed
   over. value holds the values of the misfit returned. */
ZormMisfit ZormNextMisfit(const ZormProgram *p, ZormMisfit after, long long value[ZORM_VALUES])
{
    int check;
    /* Input out of range, or a final misfit, ends the walk. */
    if (p == NULL || (int)after < ZormNoMisfit || after >= ZormMisfitCount || Final(after))
        return ZormNoMisfit;
    for (check = (int)after + 1; check < ZormMisfitCount; check++)
        if (ZormCheck(p, (ZormMisfit)check, value) == ZormYes)
            return (ZormMisfit)check;
    return ZormNoMisfit;
}

ZormAnswer ZormFits(const ZormProgram *p)
{
    /* Starts at yes and only weakens. One yes decides no at once; one unknown leaves the result
       unknown unless a later check says yes. */
    ZormAnswer answer = ZormYes;
    int check;
    if (p == NULL)
        return ZormUnknown;
    /* Any misfit at all: exe2zorm refuses the program, at that one or at an earlier one. */
    for (check = ZormNoMisfit + 1; check < ZormMisfitCount; check++) {
        ZormAnswer has = ZormCheck(p, (ZormMisfit)check, NULL);
        if (has == ZormYes)
            return ZormNo;
        if (has == ZormUnknown)
            answer = ZormUnknown;
    }
    return answer;
}

/* The message exe2zorm prints for each misfit. Several misfits share one message, so ZormMisfitId
   is what tells them apart. */
const char *ZormMessage(ZormMisfit m)
{
    switch (m) {
    case ZormNoMisfit:
    case ZormMisfitCount: break;
    case ZormShortHeader:
    case ZormShortBlock:
    case ZormShortCode:
    case ZormShortData: return ZORM_MESSAGE_READ;
    case ZormNotMz: return ZORM_MESSAGE_NOT_MZ;
    case ZormRelocations: return ZORM_MESSAGE_RELOCATIONS;
    case ZormEntry:
    case ZormNoZorm: return ZORM_MESSAGE_NOT_EXPORTABLE;
    case ZormCode64kB: return ZORM_MESSAGE_CODE_64KB;
    case ZormBssBeforeData:
    case ZormEmpty:
    case ZormPastImage: return ZORM_MESSAGE_BAD_BLOCK;
    case ZormData64kB: return ZORM_MESSAGE_DATA_64KB;
    }
    return "";
}

const char *ZormMisfitId(ZormMisfit m)
{
    switch (m) {
    case ZormNoMisfit:
    case ZormMisfitCount: break;
    case ZormShortHeader: return "short-header";
    case ZormNotMz: return "not-mz";
    case ZormRelocations: return "relocation-count";
    case ZormEntry: return "entry-point";
    case ZormShortBlock: return "short-info-block";
    case ZormNoZorm: return "no-zorm-signature";
    case ZormCode64kB: return "code-too-long";
    case ZormBssBeforeData: return "bss-before-data";
    case ZormEmpty: return "no-code-or-data";
    case ZormPastImage: return "data-past-image";
    case ZormData64kB: return "data-segment-too-long";
    case ZormShortCode: return "short-code";
    case ZormShortData: return "short-data";
    }
    return "";
}

/* Writes the detail of a misfit from the values that ZormCheck or ZormNextMisfit filled for it. It
   returns the full length as snprintf does, so a call with a null text measures it. Null values
   give -1, and no misfit gives 0, each with an empty text. */
int ZormReason(ZormMisfit m, const long long value[ZORM_VALUES], char *text, size_t size)
{
    const long long *v = value;
    if (v == NULL)
        return NoText(text, size, -1);
    switch (m) {
    case ZormNoMisfit:
    case ZormMisfitCount: break;
    case ZormShortHeader: return TEXT("the file has %lld bytes; an MZ header needs 28", v[0]);
    case ZormNotMz: return TEXT("it begins with the bytes %02llX %02llX, not \"MZ\"", v[0], v[1]);
    case ZormRelocations:
        return TEXT("%lld relocations; a program linked with the ZORM start-up code has exactly 1", v[0]);
    case ZormEntry: return TEXT("entry point %04llX:%04llX; it must be 0000:0000", v[0], v[1]);
    case ZormShortBlock:
        return TEXT("the information block at byte %lld needs 14 bytes; the file has %lld", v[0], v[1]);
    case ZormNoZorm: return TEXT("no \"ZORM\" at image offset 4");
    case ZormCode64kB: return TEXT("code of %lld bytes (%lld paragraphs); at most 65535", v[0], v[1]);
    case ZormBssBeforeData:
        return TEXT("uninitialised data ends at byte %lld, inside the %lld bytes of initialised data",
                    v[0], v[1]);
    case ZormEmpty: return TEXT("code and data both empty");
    case ZormPastImage:
        return TEXT("initialised data ends %lld bytes past the load image (image %lld bytes, code %lld, "
                    "data %lld)",
                    v[0], v[1], v[2], v[3]);
    case ZormData64kB:
        return TEXT("data %lld + uninitialised data %lld + stack and gap %lld = %lld bytes; at most 65535",
                    v[0], v[1], v[2], v[3]);
    case ZormShortCode: return TEXT("the code ends at byte %lld of a %lld-byte file", v[0], v[1]);
    case ZormShortData: return TEXT("the data ends at byte %lld of a %lld-byte file", v[0], v[1]);
    }
    return NoText(text, size, 0);
}

/* Places each part within the output file, after the 24-byte header. CodeLen is CodeParas times
   16, so rounding leaves it as it is, and the data starts at 24 + CodeLen: 4096 code bytes put the
   data at 4120. */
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
    /* The bss follows the data's padded length: 1000 data bytes at 4120 put the bss at 4120 + 1008
       = 5128. */
    layout->BssStart = (int32_t)(dataOffset + ZormRoundUp(p->DataLen));
    layout->BssLen = (int32_t)ZormRoundUp(p->BssLen);
    layout->StackLen = (int32_t)ZormRoundUp(p->StackLen);
    return ZormOk;
}

/* ZormOk for a program known to fit, otherwise why not. */
static ZormStatus Converts(const ZormProgram *p)
{
    /* Turns the three-way answer into a status: no gives does-not-fit, and unknown gives
       not-known. */
    switch (ZormFits(p)) {
    case ZormYes: return ZormOk;
    case ZormNo: return ZormDoesNotFit;
    case ZormUnknown: break;
    }
    return ZormNotKnown;
}

/* Composes the 24-byte header, only for a program known to fit. Lengths are rounded to paragraphs,
   and memory is the sum of all four parts. Example: code 4096, data 1008, bss 208 and stack 2048
   give 7360. */
ZormStatus ZormMakeHeader(const ZormProgram *p, unsigned char *header, size_t size)
{
    uint32_t code, data, bss;
    ZormStatus status;
    if (p == NULL || header == NULL)
        return ZormNullPointer;
    status = Converts(p);
    if (status != ZormOk)
        return status;
    /* Fitness is checked before room, so a caller learns of a misfit even when its buffer is
       small. */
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

/* Returns -1 for any program not known to fit. Only the header, the code and the padded data are
   stored, not the bss or the stack: 4096 code bytes and 1000 data bytes give 24 + 4096 + 1008 =
   5128. */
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

/* Copies at most 16 bytes. A shorter source, such as a final 6-byte chunk, leaves the window's
   other bytes as they were. */
static void Leave(Window *w, const unsigned char *from, size_t len)
{
    memcpy(w->Bytes, from, len < 16 ? len : 16);
}

/* exe2zorm's CopySegment: the segment in chunks through the buffer, then its padding. */
static size_t CopySegment(Window *w, const unsigned char *from, uint32_t len, unsigned char *to)
{
    /* Every chunk passes the window before the copy, so the padding is what the last chunk left.
       Example: 16390 bytes go as 16384 then 6, and the 10 padding bytes are from[16384..16389]
       then from[6..9]. The destination needs room for len rounded up to 16. */
    uint32_t done = 0, rest = len % 16;
    while (done < len) {
        uint32_t chunk = len - done > ChunkBytes ? ChunkBytes : len - done;
        Leave(w, from + done, chunk);
        done += chunk;
    }
    /* The whole segment is copied at once. The chunk loop above only decides what the window holds
       for the padding. */
    memcpy(to, from, len);
    if (rest == 0)
        return len;
    memcpy(to + len, w->Bytes, 16 - rest);
    return len + 16 - rest;
}

/* Produces exe2zorm's output for a whole program held in memory. length is set to the output
   length before room is checked, so a call with a null image and size 0 learns the length and gets
   ZormNoRoom. It stays 0 on any earlier failure. */
ZormStatus ZormWriteImage(const unsigned char *program, size_t len, uint32_t stackLen,
                          unsigned char *image, size_t size, size_t *length)
{
    ZormProgram p;
    Window w;
    long long total;
    size_t at;
    /* The bytes given are the whole file, so fileLen equals len and every Reaches answer is
       definite. */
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
    /* Each Leave writes over the window's start, in this order. The composed header's 24 bytes
       fill all 16, so when a segment's last chunk is under 16 bytes, the rest of its padding comes
       from the header if nothing was copied before it, or from the code otherwise. */
    Leave(&w, program, ZORM_MZ_HEADER_BYTES);
    Leave(&w, program + p.HdrSize, ZORM_INFO_BLOCK_BYTES);
    /* Byte 0 takes the data's last byte. Fitness was checked above, and that includes the file
       reaching this byte. */
    w.Bytes[0] = program[(uint32_t)(p.DataStart + p.DataLen) - 1];
    (void)ZormMakeHeader(&p, image, ZORM_HEADER_BYTES);
    /* The header goes straight into the output, then also fills the window as the composed header. */
    Leave(&w, image, ZORM_HEADER_BYTES);
    at = ZORM_HEADER_BYTES;
    /* The code goes right after the header. The data follows the code's padded end, which is what
       ZormOutputLength counted. */
    at += CopySegment(&w, program + p.CodeStart, p.CodeLen, image + at);
    (void)CopySegment(&w, program + p.DataStart, p.DataLen, image + at);
    return ZormOk;
}

/* ---- A ZORM executable ---- */

const char *ZormFieldName(int offset)
{
    /* One name per 4-byte field, and any offset inside a field names it, so 13 gives names[3], the
       data length. */
    static const char *const names[] = {"magic number", "reserved field", "code length",
                                        "data length",  "bss length",     "memory size"};
    if (offset < 0 || offset >= ZORM_HEADER_BYTES)
        return "";
    return names[offset / 4];
}

/* Reads a ZORM header's six little-endian 32-bit fields. As in ZormReadMzHeader, z is cleared
   first with an unknown length. fileLen -1 means the length is not known, which leaves the length
   problem unknown. */
ZormStatus ZormReadHeader(ZormFile *z, const unsigned char *header, size_t len, long long fileLen)
{
    if (z == NULL || (header == NULL && len > 0))
        return ZormNullPointer;
    memset(z, 0, sizeof *z);
    z->FileLen = -1;
    if (fileLen < -1 || (fileLen >= 0 && (unsigned long long)fileLen < len))
        return ZormBadArgument;
    if (len < ZORM_HEADER_BYTES)
        return ZormShortBuffer;
    z->Magic = GetDWord(header, ZormFieldMagic);
    z->Reserved = GetDWord(header, ZormFieldReserved);
    z->CodeLen = GetDWord(header, ZormFieldCode);
    z->DataLen = GetDWord(header, ZormFieldData);
    z->BssLen = GetDWord(header, ZormFieldBss);
    z->MemSize = GetDWord(header, ZormFieldMemory);
    z->FileLen = fileLen;
    return ZormOk;
}

/* What the memory size leaves beyond code, data and bss: the stack and gap. It is negative when
   the memory is smaller than those three, which is the memory-too-small problem. */
long long ZormFileStack(const ZormFile *z)
{
    if (z == NULL)
        return 0;
    return (long long)z->MemSize - z->CodeLen - z->DataLen - z->BssLen;
}

/* The shortest unrounded length that exe2zorm rounds up to `rounded`. */
static long long Unrounded(uint32_t rounded)
{
    /* Rounding takes 17 to 32 up to 32, so 32 gives 17; 0 stays 0. */
    return rounded == 0 ? 0 : (long long)rounded - 15;
}

/* Data, bss and stack of the shortest data segment that a program can have for these
 * rounded lengths: exe2zorm refuses one of more than 65535 bytes. */
static long long LeastDataSegment(const ZormFile *z)
{
    /* A negative stack counts as none. Example: data 1008, bss 16 and stack 64512 give 993 + 1 +
       64512 = 65506, within 65535. */
    long long stack = ZormFileStack(z);
    return Unrounded(z->DataLen) + Unrounded(z->BssLen) + (stack > 0 ? stack : 0);
}

/* Answers one problem of a read header. Only the length problem can be unknown, when the file's
   length was not given; every other answer comes from the header alone. */
ZormAnswer ZormHasProblem(const ZormFile *z, ZormProblem problem)
{
    long long parts;
    int has = 0;
    if (z == NULL)
        return ZormUnknown;
    /* Summed in long long, so three 32-bit fields cannot wrap. */
    parts = (long long)z->CodeLen + z->DataLen + z->BssLen;
    switch (problem) {
    case ZormNoProblem:
    case ZormProblemCount: break;
    case ZormBadMagic: has = z->Magic != ZORM_MAGIC; break;
    case ZormReservedSet: has = z->Reserved != 0; break;
    case ZormCodeUnaligned: has = (z->CodeLen & 15) != 0; break;
    case ZormDataUnaligned: has = (z->DataLen & 15) != 0; break;
    case ZormBssUnaligned: has = (z->BssLen & 15) != 0; break;
    case ZormMemoryUnaligned: has = (z->MemSize & 15) != 0; break;
    case ZormBadLength:
        if (z->FileLen < 0)
            return ZormUnknown;
        has = z->FileLen != ZORM_HEADER_BYTES + (long long)z->CodeLen + z->DataLen;
        break;
    case ZormMemoryTooSmall: has = z->MemSize < parts; break;
    case ZormNothing: has = z->CodeLen == 0 && z->DataLen == 0; break;
    /* ZormCheck refuses code over 0xFFFF bytes, and the code is whole paragraphs, so a converted
       program has at most 4095 of them. */
    case ZormCodeTooLarge: has = z->CodeLen > MostCode; break;
    /* Uses the least unrounded lengths, so only headers that no fitting program could give are
       flagged. */
    case ZormDataTooLarge: has = LeastDataSegment(z) > ZORM_SEGMENT_LIMIT; break;
    }
    return has ? ZormYes : ZormNo;
}

/* The same walk as ZormNextMisfit, but no problem ends it early, and unknown answers are passed
   over. */
ZormProblem ZormNextProblem(const ZormFile *z, ZormProblem after)
{
    int problem;
    if (z == NULL || (int)after < ZormNoProblem || after >= ZormProblemCount)
        return ZormNoProblem;
    for (problem = (int)after + 1; problem < ZormProblemCount; problem++)
        if (ZormHasProblem(z, (ZormProblem)problem) == ZormYes)
            return (ZormProblem)problem;
    return ZormNoProblem;
}

/* Yes only when every problem is definitely absent; any unknown without a yes gives unknown. */
ZormAnswer ZormConsistent(const ZormFile *z)
{
    ZormAnswer answer = ZormYes;
    int problem;
    if (z == NULL)
        return ZormUnknown;
    for (problem = ZormNoProblem + 1; problem < ZormProblemCount; problem++) {
        ZormAnswer has = ZormHasProblem(z, (ZormProblem)problem);
        if (has == ZormYes)
            return ZormNo;
        if (has == ZormUnknown)
            answer = ZormUnknown;
    }
    return answer;
}

const char *ZormProblemId(ZormProblem problem)
{
    switch (problem) {
    case ZormNoProblem:
    case ZormProblemCount: break;
    case ZormBadMagic: return "bad-magic";
    case ZormReservedSet: return "reserved-not-zero";
    case ZormCodeUnaligned: return "code-unaligned";
    case ZormDataUnaligned: return "data-unaligned";
    case ZormBssUnaligned: return "bss-unaligned";
    case ZormMemoryUnaligned: return "memory-unaligned";
    case ZormBadLength: return "wrong-length";
    case ZormMemoryTooSmall: return "memory-too-small";
    case ZormNothing: return "no-code-or-data";
    case ZormCodeTooLarge: return "code-too-long";
    case ZormDataTooLarge: return "data-segment-too-long";
    }
    return "";
}

/* Values are widened to long long before printing, so the sums in the texts cannot wrap. It
   returns as ZormReason does. */
int ZormProblemText(const ZormFile *z, ZormProblem problem, char *text, size_t size)
{
    long long code, data, bss, memory, stack;
    if (z == NULL)
        return NoText(text, size, -1);
    code = z->CodeLen;
    data = z->DataLen;
    bss = z->BssLen;
    memory = z->MemSize;
    /* The stack may be negative, and the data text prints it as 0. */
    stack = ZormFileStack(z);
    switch (problem) {
    case ZormNoProblem:
    case ZormProblemCount: break;
    case ZormBadMagic: return TEXT("magic number 0x%08llX, not 0x12345678", (long long)z->Magic);
    case ZormReservedSet: return TEXT("reserved field 0x%08llX, not 0", (long long)z->Reserved);
    case ZormCodeUnaligned: return TEXT("code length %lld is not a multiple of 16", code);
    case ZormDataUnaligned: return TEXT("data length %lld is not a multiple of 16", data);
    case ZormBssUnaligned: return TEXT("bss length %lld is not a multiple of 16", bss);
    case ZormMemoryUnaligned: return TEXT("memory size %lld is not a multiple of 16", memory);
    case ZormBadLength:
        return TEXT("the file has %lld bytes; its header asks for 24 + %lld + %lld = %lld", z->FileLen,
                    code, data, 24 + code + data);
    case ZormMemoryTooSmall:
        return TEXT("memory size %lld is smaller than code %lld + data %lld + bss %lld = %lld", memory,
                    code, data, bss, code + data + bss);
    case ZormNothing: return TEXT("no code and no data");
    case ZormCodeTooLarge:
        return TEXT("code of %lld bytes; no program converts to more than %lld", code, MostCode);
    case ZormDataTooLarge:
        return TEXT("data %lld, bss %lld and stack and gap %lld need at least %lld + %lld + %lld = "
                    "%lld bytes of data segment; at most 65535",
                    data, bss, stack > 0 ? stack : 0, Unrounded(z->DataLen), Unrounded(z->BssLen),
                    stack > 0 ? stack : 0, LeastDataSegment(z));
    }
    return NoText(text, size, 0);
}

/* ---- Verifying a ZORM file ---- */

/* What a ZORM file is compared with: a header, the code and the data without their
 * padding, each where the file should hold it, and the file's length. */
typedef struct Expected {
    const unsigned char *Header;
    const unsigned char *Code;
    long long CodeLen;
    const unsigned char *Data;
    /* DataAt is the file offset where the data should start. The lengths leave out the padding,
       which is never compared. */
    long long DataAt, DataLen;
    long long Length;
} Expected;

/* Indexed by ZormDifferenceKind, with an empty name at 0 for no difference, so the order follows
   that enumeration. */
static const char *const DifferenceFields[] = {"",           "magic number", "reserved field",
                                               "code length", "data length", "bss length",
                                               "memory size", "code",        "data",
                                               "file length"};

/* Records one difference and returns ok, so Compare reports it in a single return. */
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
    long long i;
    /* A short image makes its first missing byte the difference, so a cut-off file is reported
       where it ends. */
    for (i = 0; i < count; i++)
        if (at + i >= (long long)len || image[at + i] != expected[i])
            return i;
    return -1;
}

/* Checks the kinds that come after after, in order, and reports the first difference found; for
   code or data that is the first differing byte. Passing the kind last reported resumes the
   search. The image must hold the 24 header bytes, which both callers check. */
static ZormStatus Compare(const unsigned char *image, size_t len, const Expected *e,
                          ZormDifferenceKind after, ZormDifference *d)
{
    int kind;
    long long i;
    if ((int)after < ZormNoDifference || after >= ZormDifferenceCount)
        return ZormBadArgument;
    for (kind = (int)after + 1; kind < ZormDifferenceCount; kind++) {
        if (kind <= ZormDiffMemSize) {
            /* The header kinds map to consecutive 4-byte fields: the magic number at 0, the next
               at 4, up to the memory size at 20. */
            size_t at = (size_t)(kind - ZormDiffMagic) * 4;
            if (GetDWord(image, at) != GetDWord(e->Header, at))
                return Differs(d, (ZormDifferenceKind)kind, (long long)at, GetDWord(e->Header, at),
                               GetDWord(image, at));
        } else if (kind == ZormDiffCode) {
            i = FirstDifference(image, len, ZORM_HEADER_BYTES, e->Code, e->CodeLen);
            /* Actual is -1 where the image ends before this byte; ZormDifferenceText prints that
               as the file ending. */
            if (i >= 0)
                return Differs(d, ZormDiffCode, ZORM_HEADER_BYTES + i, e->Code[i],
                               ZORM_HEADER_BYTES + i < (long long)len ? image[ZORM_HEADER_BYTES + i] : -1);
        } else if (kind == ZormDiffData) {
            i = FirstDifference(image, len, e->DataAt, e->Data, e->DataLen);
            if (i >= 0)
                return Differs(d, ZormDiffData, e->DataAt + i, e->Data[i],
                               e->DataAt + i < (long long)len ? image[e->DataAt + i] : -1);
        } else if ((long long)len != e->Length) {
            /* The length is checked last. Its offset is where the shorter of the two ends. */
            return Differs(d, ZormDiffLength, (long long)len < e->Length ? (long long)len : e->Length,
                           e->Length, (long long)len);
        }
    }
    /* When nothing differs after after, d is cleared to no difference with an empty field name,
       and the status is still ok. */
    memset(d, 0, sizeof *d);
    d->Field = "";
    return ZormOk;
}

/* Compares a ZORM file with what exe2zorm writes for program. Anything that stops the program
   converting returns its status before any comparison. */
ZormStatus ZormVerifyProgram(const unsigned char *image, size_t len, const unsigned char *program,
                             size_t programLen, uint32_t stackLen, ZormDifferenceKind after,
                             ZormDifference *d)
{
    ZormProgram p;
    unsigned char header[ZORM_HEADER_BYTES];
    Expected e;
    ZormStatus status;
    if ((image == NULL && len > 0) || d == NULL)
        return ZormNullPointer;
    if (len < ZORM_HEADER_BYTES)
        return ZormShortBuffer;
    status = ZormReadProgram(&p, program, programLen, (long long)programLen, stackLen);
    if (status == ZormOk)
        status = ZormMakeHeader(&p, header, sizeof header);
    if (status != ZormOk)
        return status;
    e.Header = header;
    e.Code = program + p.CodeStart;
    e.CodeLen = p.CodeLen;
    e.Data = program + p.DataStart;
    /* The data is expected after the code's padded end; the padding bytes themselves are not
       checked. */
    e.DataAt = ZORM_HEADER_BYTES + (long long)ZormRoundUp(p.CodeLen);
    e.DataLen = p.DataLen;
    e.Length = ZormOutputLength(&p);
    return Compare(image, len, &e, after, d);
}

/* Compares a ZORM file with a reference ZORM file. Code and data take the reference header's
   lengths, clipped to the bytes the reference holds, and the reference's own length is the
   expected length. */
ZormStatus ZormVerifyImage(const unsigned char *image, size_t len, const unsigned char *reference,
                           size_t referenceLen, ZormDifferenceKind after, ZormDifference *d)
{
    Expected e;
    long long held, dataLen;
    uint32_t code, data;
    if ((image == NULL && len > 0) || (reference == NULL && referenceLen > 0) || d == NULL)
        return ZormNullPointer;
    if (len < ZORM_HEADER_BYTES || referenceLen < ZORM_HEADER_BYTES)
        return ZormShortBuffer;
    code = GetDWord(reference, ZormFieldCode);
    data = GetDWord(reference, ZormFieldData);
    held = (long long)referenceLen - ZORM_HEADER_BYTES; /* what the reference holds of each */
    e.Header = reference;
    e.Code = reference + ZORM_HEADER_BYTES;
    /* Code bytes past the reference's end are not compared. */
    e.CodeLen = code < held ? (long long)code : held;
    e.DataAt = ZORM_HEADER_BYTES + (long long)code;
    /* The data's own length is in the information block at the start of the code, where
     * exe2zorm's start-up code put it; the padding after it is not compared. */
    dataLen = data;
    /* Example: a data field of 1008 and a block giving 1000 compare 1000 bytes. A block giving 900
       rounds to 912, does not match the field, and all 1008 bytes are compared. */
    if (code >= ZORM_INFO_BLOCK_BYTES && held >= ZORM_INFO_BLOCK_BYTES &&
        memcmp(e.Code + InfoSignature, "ZORM", 4) == 0 &&
        ZormRoundUp(GetWord(e.Code, InfoDataLen)) == data)
        dataLen = GetWord(e.Code, InfoDataLen);
    held = (long long)referenceLen - e.DataAt;
    /* When the data starts past the reference's end, DataLen is 0, so the pointer is never read. */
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

/* Prints the actual value before the expected one: header fields as decimals, and bytes as two hex
   digits. */
int ZormDifferenceText(const ZormDifference *d, char *text, size_t size)
{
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
        if (d->Actual < 0)
            return TEXT("%s byte at file byte %lld: the file ends, expected %02llX",
                        DifferenceFields[d->Kind], d->Offset, d->Expected);
        return TEXT("%s byte at file byte %lld: %02llX, expected %02llX", DifferenceFields[d->Kind],
                    d->Offset, d->Actual, d->Expected);
    case ZormDiffLength: return TEXT("length: %lld bytes, expected %lld", d->Actual, d->Expected);
    }
    return NoText(text, size, 0);
}
