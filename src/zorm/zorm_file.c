/* A ZORM executable: its header read, and the problems that no file exe2zorm writes has,
 * with their ids and texts. */
#include "zorm.h"

#include "fields.h"
#include "text.h"

#include <string.h>

/* The largest code in any file exe2zorm writes: 4095 paragraphs. */
static const long long MostCode = 65520;

/* Returns the name of the four-byte header field that holds the byte at `offset`, by dividing by
   4. Offsets 8 to 11 all give "code length". An offset outside the header gives an empty string. */
const char *ZormFieldName(int offset)
{
    static const char *const names[] = {"magic number", "reserved field", "code length",
                                        "data length",  "bss length",     "memory size"};
    if (offset < 0 || offset >= ZORM_HEADER_BYTES)
        return "";
    return names[offset / 4];
}

ZormStatus ZormReadHeader(ZormFile *z, const unsigned char *header, size_t len, long long fileLen)
{
    /* `header` may be null only when `len` is 0. `z` must never be null, because it is always
       written. */
    if (z == NULL || (header == NULL && len > 0))
        return ZormNullPointer;
    /* Clears `z` before any other check, so a failed read leaves every field zero. FileLen is -1
       in that case, which means the file's length is not known. */
    memset(z, 0, sizeof *z);
    z->FileLen = -1;
    /* -1 means the length is not known. A known length shorter than the bytes given contradicts
       them; for example, fileLen 10 with len 24 gives ZormBadArgument. */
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
    /* FileLen is kept only on success. ZormBadLength therefore answers Unknown for a file whose
       length was not passed. */
    z->FileLen = fileLen;
    return ZormOk;
}

long long ZormFileStack(const ZormFile *z)
{
    if (z == NULL)
        return 0;
    /* Whatever the memory size leaves beyond code, data and bss is the stack and gap. It is
       computed in long long, so a memory size smaller than the parts reads negative; memory 96
       with parts of 128 gives -32. A null file gives 0. */
    return (long long)z->MemSize - z->CodeLen - z->DataLen - z->BssLen;
}

/* The shortest unrounded length that exe2zorm rounds up to `rounded`. */
static long long Unrounded(uint32_t rounded)
{
    /* exe2zorm rounds 33 to 48 bytes up to 48, so 48 gives 33. Only 0 rounds to 0, so 0 stays 0. */
    return rounded == 0 ? 0 : (long long)rounded - 15;
}

/* Data, bss and stack of the shortest data segment that a program can have for these
 * rounded lengths: exe2zorm refuses one of more than 65535 bytes. */
static long long LeastDataSegment(const ZormFile *z)
{
    long long stack = ZormFileStack(z);
    /* A negative stack counts as 0; ZormMemoryTooSmall reports that case on its own. For example,
       data 48, bss 32 and stack 100 give 33 + 17 + 100 = 150. */
    return Unrounded(z->DataLen) + Unrounded(z->BssLen) + (stack > 0 ? stack : 0);
}

ZormAnswer ZormHasProblem(const ZormFile *z, ZormProblem problem)
{
    long long parts;
    int has = 0;
    /* A null file and ZormBadLength with an unknown file length are the only cases that answer
       Unknown. ZormNoProblem and ZormProblemCount answer No. */
    if (z == NULL)
        return ZormUnknown;
    /* The sum is widened to long long so that three 32-bit lengths cannot wrap. */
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
        /* Only the header, the code and the data occupy the file; bss and stack take no bytes.
           Code 32 and data 16 need exactly 24 + 32 + 16 = 72 bytes. */
        has = z->FileLen != ZORM_HEADER_BYTES + (long long)z->CodeLen + z->DataLen;
        break;
    case ZormMemoryTooSmall: has = z->MemSize < parts; break;
    case ZormNothing: has = z->CodeLen == 0 && z->DataLen == 0; break;
    /* MostCode is 4095 paragraphs of 16 bytes. */
    case ZormCodeTooLarge: has = z->CodeLen > MostCode; break;
    case ZormDataTooLarge: has = LeastDataSegment(z) > ZORM_SEGMENT_LIMIT; break;
    }
    return has ? ZormYes : ZormNo;
}

/* Start with ZormNoProblem and pass back each result until ZormNoProblem returns. Unknown answers
   are skipped, so this never reports a wrong length for a file whose length is not known. */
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

/* Answers No at the first problem found, even after an Unknown. It answers Unknown only when some
   answer is Unknown and no problem holds. */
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

/* Each message prints the header fields widened to long long, so the sums it shows cannot wrap. A
   null file goes to NoText with -1; ZormNoProblem and ZormProblemCount go to NoText with 0. */
int ZormProblemText(const ZormFile *z, ZormProblem problem, char *text, size_t size)
{
    long long code, data, bss, memory, stack;
    if (z == NULL)
        return NoText(text, size, -1);
    code = z->CodeLen;
    data = z->DataLen;
    bss = z->BssLen;
    memory = z->MemSize;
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
        /* The stack is shown clamped at 0, the same value that LeastDataSegment adds into the
           total. */
        return TEXT("data %lld, bss %lld and stack and gap %lld need at least %lld + %lld + %lld = "
                    "%lld bytes of data segment; at most 65535",
                    data, bss, stack > 0 ? stack : 0, Unrounded(z->DataLen), Unrounded(z->BssLen),
                    stack > 0 ? stack : 0, LeastDataSegment(z));
    }
    return NoText(text, size, 0);
}
