// The rules of the ZORM format: fitness of a DOS program for export, and the ZORM file.
#include "zorm.h"

#include "messages.h"

#include <cstdio>
#include <cstring>

// Each text is checked against its arguments like a printf format.
#pragma GCC diagnostic error "-Wformat"

// MZ header, the first 28 bytes of the file.
static const int MzLastPageBytes = 2;  // bytes used in the last 512-byte page, 0 = full
// Offset of the page count. With the last-page byte count, it gives the stated file length that
// ImageLen is derived from.
static const int MzPages = 4;          // 512-byte pages, the partial last one included
// Offset of the relocation-entry count. ZormCheck accepts only a count of exactly 1.
static const int MzRelocations = 6;
// Offset of the header's length in paragraphs. Times 16, it is the file offset of the load image
// and of the information block.
static const int MzHeaderParas = 8;
static const int MzEntry = 20;  // IP, then CS

// Information block that the start-up code puts at the start of the load image.
static const int InfoSignature = 4;  // "ZORM"
// CodeLen is this value times 16, and DataStart lies that many bytes after CodeStart.
static const int InfoCodeParas = 8;  // the data segment starts this many paragraphs into the image
static const int InfoDataLen = 10;   // initialised data bytes
static const int InfoBssEnd = 12;    // end of uninitialised data, from the data segment's start

// The largest code and data segment + bss + stack and gap in any file exe2zorm writes: the
// checks allow 65535 bytes unrounded, and rounding each of data and bss up to 16 adds at
// most 15 bytes to each (16 + 61440 + 4096 for data 1, bss end 61439 and the default stack).
static const long long MostCode = 65520;
static const long long MostDataSegment = 65552;

// Reads a little-endian 16-bit word, low byte first: bytes 34 12 give 0x1234.
static unsigned GetWord(const unsigned char *b, int i)
{
    return static_cast<unsigned>(b[i] | (b[i + 1] << 8));
}

// Two little-endian words, the word at i being the low half.
static uint32_t GetDWord(const unsigned char *b, int i)
{
    return GetWord(b, i) | (static_cast<uint32_t>(GetWord(b, i + 2)) << 16);
}

// Writes d little-endian: each pass stores the low byte and then shifts the next byte down.
static void SetDWord(unsigned char *b, int i, uint32_t d)
{
    for (int n = 0; n < 4; n++, d >>= 8)
        b[i + n] = static_cast<unsigned char>(d);
}

uint32_t ZormRoundUp(uint32_t size)
{
    // Already a multiple of 16, including 0, so it is returned unchanged.
    if ((size & 15) == 0)
        return size;
    // Adding 16 and clearing the low four bits gives the next multiple: 17 becomes 33, which
    // becomes 32. Above 0xFFFFFFF0 the sum wraps, so 0xFFFFFFF1 becomes 1, which rounds to 0.
    return ((size + 16) >> 4) << 4;
}

// Starts p from scratch: the memset zeroes HasBlock and every layout field, so ZormReadInfoBlock
// must come after this call, never before. FileLen is set to -1 (unknown), and a caller that knows
// the length must set it afterwards.
void ZormReadMzHeader(ZormProgram *p, const unsigned char *mz, uint32_t stackLen)
{
    std::memset(p, 0, sizeof *p);
    p->Signature[0] = mz[0];
    p->Signature[1] = mz[1];
    p->Relocations = static_cast<uint16_t>(GetWord(mz, MzRelocations));
    p->EntryIP = static_cast<uint16_t>(GetWord(mz, MzEntry));
    p->EntryCS = static_cast<uint16_t>(GetWord(mz, MzEntry + 2));
    p->HdrSize = static_cast<uint32_t>(GetWord(mz, MzHeaderParas)) * 16;
    // Signed and wide, so a header larger than its file gives an empty image, not a huge one.
    long long pages = GetWord(mz, MzPages);
    long long lastPageBytes = GetWord(mz, MzLastPageBytes);
    // With 3 pages, 100 bytes in the last page and a 2-paragraph header (32 bytes), the result is
    // 2*512 + 100 - 32 = 1092. With lastPageBytes 0 the last page counts as a full 512.
    p->ImageLen = lastPageBytes == 0 ? pages * 512 - p->HdrSize
                                     : (pages - 1) * 512 + lastPageBytes - p->HdrSize;
    if (p->ImageLen < 0)
        p->ImageLen = 0;
    p->StackLen = stackLen;
    // -1 marks the length as unknown. Every check that compares against FileLen is skipped until
    // the caller sets it.
    p->FileLen = -1;
}

void ZormReadInfoBlock(ZormProgram *p, const unsigned char *block)
{
    p->HasBlock = 1;
    std::memcpy(p->BlockSignature, block + InfoSignature, 4);
    p->CodeParas = static_cast<uint16_t>(GetWord(block, InfoCodeParas));
    p->BssEnd = static_cast<uint16_t>(GetWord(block, InfoBssEnd));
    // HdrSize must already come from ZormReadMzHeader. The code starts at the load image, and the
    // initialised data follows the code directly.
    p->CodeStart = p->HdrSize;
    p->CodeLen = static_cast<uint32_t>(p->CodeParas) * 16;
    p->DataStart = p->CodeStart + p->CodeLen;
    p->DataLen = GetWord(block, InfoDataLen);
    // Unsigned subtraction: BssEnd 10 with DataLen 20 wraps to 0xFFFFFFF6. ZormBssBeforeData
    // reports this case, and ZormData64kB skips it.
    p->BssLen = p->BssEnd - p->DataLen;
}

int ZormLayoutKnown(const ZormProgram *p)
{
    // Layout checks run only when a block was read and its signature matches.
    return p->HasBlock && std::memcmp(p->BlockSignature, "ZORM", 4) == 0;
}

// Stores the up to four values that ZormReason formats for this misfit, zeroing the unused ones,
// and passes the misfit back as the result.
static ZormMisfit Fails(ZormMisfit check, long long *value, long long a, long long b = 0,
                        long long c = 0, long long d = 0)
{
    value[0] = a;
    value[1] = b;
    value[2] = c;
    value[3] = d;
    return check;
}

// Runs one named check. It returns that misfit with value filled when the check fails, and
// ZormFits otherwise. value is written only on failure.
ZormMisfit ZormCheck(const ZormProgram *p, ZormMisfit check, long long value[4])
{
    // Sums are taken in 64 bits so that two 32-bit lengths cannot overflow before they are
    // compared.
    long long imageUsed = static_cast<long long>(p->CodeLen) + p->DataLen;
    long long codeEnd = static_cast<long long>(p->CodeStart) + p->CodeLen;
    // The cast keeps the 32-bit wrap of DataStart + DataLen, so dataEnd matches what a 32-bit
    // offset would give.
    long long dataEnd = static_cast<uint32_t>(p->DataStart + p->DataLen);
    long long dataSegment = static_cast<long long>(p->DataLen) + p->BssLen + p->StackLen;
    bool known = ZormLayoutKnown(p) != 0;
    switch (check) {
    case ZormFits:
    case ZormMisfitCount: break;
    case ZormShortHeader:
        // Skipped while FileLen is -1, because the length is unknown.
        if (p->FileLen >= 0 && p->FileLen < ZORM_MZ_HEADER_BYTES)
            return Fails(check, value, p->FileLen);
        break;
    case ZormNotMz:
        if (p->Signature[0] != 'M' || p->Signature[1] != 'Z')
            return Fails(check, value, p->Signature[0], p->Signature[1]);
        break;
    case ZormRelocations:
        if (p->Relocations != 1)
            return Fails(check, value, p->Relocations);
        break;
    case ZormEntry:
        if (p->EntryCS != 0 || p->EntryIP != 0)
            return Fails(check, value, p->EntryCS, p->EntryIP);
        break;
    case ZormShortBlock:
        // Applies only while no block has been read. It reports where the block would start and
        // how long the file is.
        if (!p->HasBlock && p->FileLen >= 0 && p->FileLen < p->HdrSize + ZORM_INFO_BLOCK_BYTES)
            return Fails(check, value, p->HdrSize, p->FileLen);
        break;
    case ZormNoZorm:
        if (p->HasBlock && !known)
            return Fails(check, value, 0);
        break;
    case ZormCode64kB:
        if (known && p->CodeLen > 0xFFFF)
            return Fails(check, value, p->CodeLen, p->CodeLen / 16);
        break;
    case ZormBssBeforeData:
        if (known && p->BssEnd < p->DataLen)
            return Fails(check, value, p->BssEnd, p->DataLen);
        break;
    case ZormEmpty:
        if (known && imageUsed == 0)
            return Fails(check, value, 0);
        break;
    case ZormPastImage:
        if (known && imageUsed > p->ImageLen)
            return Fails(check, value, imageUsed - p->ImageLen, p->ImageLen, p->CodeLen, p->DataLen);
        break;
    case ZormData64kB:
        // The uninitialised data has no length while it ends before the initialised data.
        if (known && p->BssEnd >= p->DataLen && dataSegment > 0xFFFF)
            return Fails(check, value, p->DataLen, p->BssLen, p->StackLen, dataSegment);
        break;
    case ZormShortCode:
        if (known && p->FileLen >= 0 && p->FileLen < codeEnd)
            return Fails(check, value, codeEnd, p->FileLen);
        break;
    case ZormShortData:
        // Only a file that holds the whole code can fail here. A shorter one is reported as
        // ZormShortCode instead, and an unknown length of -1 never reaches codeEnd.
        if (known && p->FileLen >= codeEnd && p->FileLen < dataEnd)
            return Fails(check, value, dataEnd, p->FileLen);
        break;
    }
    return ZormFits;
}

// Walks the checks in enum order, starting after `after`. Passing ZormFits runs every check, and a
// caller repeats with the misfit returned to get all of them.
ZormMisfit ZormNextMisfit(const ZormProgram *p, ZormMisfit after, long long value[4])
{
    // Nothing is known past these.
    if (after == ZormShortHeader || after == ZormNotMz || after == ZormShortBlock ||
        after == ZormNoZorm)
        return ZormFits;
    // Each remaining check is tried in turn, and the first failure stops the walk.
    for (int check = after + 1; check < ZormMisfitCount; check++) {
        ZormMisfit m = ZormCheck(p, static_cast<ZormMisfit>(check), value);
        if (m != ZormFits)
            return m;
    }
    return ZormFits;
}

const char *ZormMessage(ZormMisfit m)
{
    // Several misfits share one message. The distinct details come from ZormReason.
    switch (m) {
    case ZormFits:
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

// Formats the misfit's values with snprintf and returns its result: the full length, which may
// exceed size when text is truncated.
int ZormReason(ZormMisfit m, const long long value[4], char *text, size_t size)
{
    const long long *v = value;
    switch (m) {
    case ZormFits:
    case ZormMisfitCount: break;
    case ZormShortHeader:
        return std::snprintf(text, size, "the file has %lld bytes; an MZ header needs 28", v[0]);
    case ZormNotMz:
        // Each signature byte is shown as two hex digits.
        return std::snprintf(text, size, "it begins with the bytes %02llX %02llX, not \"MZ\"", v[0], v[1]);
    case ZormRelocations:
        return std::snprintf(text, size,
                             "%lld relocations; a program linked with the ZORM start-up code has exactly 1",
                             v[0]);
    case ZormEntry:
        return std::snprintf(text, size, "entry point %04llX:%04llX; it must be 0000:0000", v[0], v[1]);
    case ZormShortBlock:
        return std::snprintf(text, size,
                             "the information block at byte %lld needs 14 bytes; the file has %lld",
                             v[0], v[1]);
    case ZormNoZorm: return std::snprintf(text, size, "no \"ZORM\" at image offset 4");
    case ZormCode64kB:
        return std::snprintf(text, size, "code of %lld bytes (%lld paragraphs); at most 65535", v[0],
                             v[1]);
    case ZormBssBeforeData:
        return std::snprintf(text, size,
                             "uninitialised data ends at byte %lld, inside the %lld bytes of initialised data",
                             v[0], v[1]);
    case ZormEmpty: return std::snprintf(text, size, "code and data both empty");
    case ZormPastImage:
        return std::snprintf(
            text, size,
            "initialised data ends %lld bytes past the load image (image %lld bytes, code %lld, data %lld)",
            v[0], v[1], v[2], v[3]);
    case ZormData64kB:
        return std::snprintf(
            text, size,
            "data %lld + uninitialised data %lld + stack and gap %lld = %lld bytes; at most 65535", v[0],
            v[1], v[2], v[3]);
    case ZormShortCode:
        return std::snprintf(text, size, "the code ends at byte %lld of a %lld-byte file", v[0], v[1]);
    case ZormShortData:
        return std::snprintf(text, size, "the data ends at byte %lld of a %lld-byte file", v[0], v[1]);
    }
    // When m has no reason, text is emptied only if there is room for the NUL, so size 0 writes
    // nothing.
    if (size > 0)
        text[0] = '\0';
    return 0;
}

// layout holds code start and length, data start and length, bss start and length, and stack, all
// offsets into the ZORM file. With CodeLen 64 and DataLen 10, code is at 24, data at 88 with
// length 16, and bss at 104.
void ZormLayout(const ZormProgram *p, int32_t layout[7])
{
    // 24 is the size of the ZORM header, which precedes the code in the output. Computed
    // in unsigned 32 bits and shown signed, so a wrapped length reads negative.
    uint32_t dataOffset = p->DataStart - p->HdrSize + 24;
    uint32_t values[7] = {p->CodeStart - p->HdrSize + 24,
                          ZormRoundUp(p->CodeLen),
                          dataOffset,
                          ZormRoundUp(p->DataLen),
                          dataOffset + ZormRoundUp(p->DataLen),
                          ZormRoundUp(p->BssLen),
                          p->StackLen};
    for (int i = 0; i < 7; i++)
        layout[i] = static_cast<int32_t>(values[i]);
}

void ZormMakeHeader(const ZormProgram *p, unsigned char header[ZORM_HEADER_BYTES])
{
    // Every length in the header is rounded up to 16, as ZormRoundUp does for the layout table.
    uint32_t code = ZormRoundUp(p->CodeLen), data = ZormRoundUp(p->DataLen);
    uint32_t bss = ZormRoundUp(p->BssLen);
    SetDWord(header, ZormFieldMagic, ZORM_MAGIC);
    SetDWord(header, ZormFieldReserved, 0);
    SetDWord(header, ZormFieldCode, code);
    SetDWord(header, ZormFieldData, data);
    SetDWord(header, ZormFieldBss, bss);
    // The memory size is the sum of the rounded parts: code 64, data 10→16, bss 5→16 and stack
    // 4096 give 4192.
    SetDWord(header, ZormFieldMemory, code + data + bss + ZormRoundUp(p->StackLen));
}

long long ZormOutputLength(const ZormProgram *p)
{
    // Only the header, code and data are stored in the file. Bss and stack exist only in memory,
    // so they add nothing here.
    return ZORM_HEADER_BYTES + static_cast<long long>(ZormRoundUp(p->CodeLen)) +
           ZormRoundUp(p->DataLen);
}

const char *ZormFieldName(int offset)
{
    static const char *const names[] = {"magic number", "reserved field", "code length",
                                        "data length",  "bss length",     "memory size"};
    // Any offset within the 24 header bytes names its field: offset 9 maps to 9/4 = 2, "code
    // length".
    if (offset < 0 || offset >= ZORM_HEADER_BYTES)
        return "";
    return names[offset / 4];
}

// Copies the fields without judging them. Validity is left to ZormNextProblem.
void ZormReadHeader(ZormFile *z, const unsigned char *header, long long fileLen)
{
    z->Magic = GetDWord(header, ZormFieldMagic);
    z->Reserved = GetDWord(header, ZormFieldReserved);
    z->CodeLen = GetDWord(header, ZormFieldCode);
    z->DataLen = GetDWord(header, ZormFieldData);
    z->BssLen = GetDWord(header, ZormFieldBss);
    z->MemSize = GetDWord(header, ZormFieldMemory);
    z->FileLen = fileLen;
}

long long ZormFileStack(const ZormFile *z)
{
    // Computed in 64 bits, so a memory size smaller than its parts gives a negative result rather
    // than a wrapped one.
    return static_cast<long long>(z->MemSize) - z->CodeLen - z->DataLen - z->BssLen;
}

static bool HasProblem(const ZormFile *z, ZormProblem problem)
{
    long long parts = static_cast<long long>(z->CodeLen) + z->DataLen + z->BssLen;
    long long stack = ZormFileStack(z);
    switch (problem) {
    case ZormConsistent:
    case ZormProblemCount: break;
    case ZormBadMagic: return z->Magic != ZORM_MAGIC;
    case ZormReservedSet: return z->Reserved != 0;
    case ZormCodeUnaligned: return (z->CodeLen & 15) != 0;
    case ZormDataUnaligned: return (z->DataLen & 15) != 0;
    case ZormBssUnaligned: return (z->BssLen & 15) != 0;
    case ZormMemoryUnaligned: return (z->MemSize & 15) != 0;
    case ZormBadLength:
        // Skipped when FileLen is -1. Otherwise the file must hold exactly the header, the code
        // and the data.
        return z->FileLen >= 0 && z->FileLen != ZORM_HEADER_BYTES + static_cast<long long>(z->CodeLen) + z->DataLen;
    case ZormMemoryTooSmall: return z->MemSize < parts;
    case ZormNothing: return z->CodeLen == 0 && z->DataLen == 0;
    case ZormCodeTooLarge: return z->CodeLen > MostCode;
    case ZormDataTooLarge:
        // A negative stack counts as 0, so a too-small memory size cannot mask an oversized data
        // segment. The limit is MostDataSegment, the largest sum that ZormMakeHeader can produce.
        return static_cast<long long>(z->DataLen) + z->BssLen + (stack > 0 ? stack : 0) > MostDataSegment;
    }
    return false;
}

// Returns the first problem in enum order after `after`, or ZormConsistent once none remains. Each
// problem is tested on its own, so one file can report several.
ZormProblem ZormNextProblem(const ZormFile *z, ZormProblem after)
{
    for (int problem = after + 1; problem < ZormProblemCount; problem++)
        if (HasProblem(z, static_cast<ZormProblem>(problem)))
            return static_cast<ZormProblem>(problem);
    return ZormConsistent;
}

// Returns snprintf's full length. Problems with no text leave text empty when size allows.
int ZormProblemText(const ZormFile *z, ZormProblem problem, char *text, size_t size)
{
    long long code = z->CodeLen, data = z->DataLen, bss = z->BssLen, memory = z->MemSize;
    long long stack = ZormFileStack(z);
    switch (problem) {
    case ZormConsistent:
    case ZormProblemCount: break;
    case ZormBadMagic:
        return std::snprintf(text, size, "magic number 0x%08llX, not 0x12345678",
                             static_cast<long long>(z->Magic));
    case ZormReservedSet:
        return std::snprintf(text, size, "reserved field 0x%08llX, not 0",
                             static_cast<long long>(z->Reserved));
    case ZormCodeUnaligned:
        return std::snprintf(text, size, "code length %lld is not a multiple of 16", code);
    case ZormDataUnaligned:
        return std::snprintf(text, size, "data length %lld is not a multiple of 16", data);
    case ZormBssUnaligned:
        return std::snprintf(text, size, "bss length %lld is not a multiple of 16", bss);
    case ZormMemoryUnaligned:
        return std::snprintf(text, size, "memory size %lld is not a multiple of 16", memory);
    case ZormBadLength:
        return std::snprintf(text, size, "the file has %lld bytes; its header asks for 24 + %lld + %lld = %lld",
                             z->FileLen, code, data, 24 + code + data);
    case ZormMemoryTooSmall:
        return std::snprintf(text, size,
                             "memory size %lld is smaller than code %lld + data %lld + bss %lld = %lld",
                             memory, code, data, bss, code + data + bss);
    case ZormNothing: return std::snprintf(text, size, "no code and no data");
    case ZormCodeTooLarge:
        return std::snprintf(text, size, "code of %lld bytes; no program converts to more than %lld",
                             code, MostCode);
    // The stack shown and added is clamped at 0, as in HasProblem, so the printed sum matches the
    // test that failed.
    case ZormDataTooLarge:
        return std::snprintf(text, size,
                             "data %lld + bss %lld + stack and gap %lld = %lld bytes; no program "
                             "converts to more than %lld",
                             data, bss, stack > 0 ? stack : 0, data + bss + (stack > 0 ? stack : 0),
                             MostDataSegment);
    }
    if (size > 0)
        text[0] = '\0';
    return 0;
}
