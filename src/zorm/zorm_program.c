/* A DOS program: its MZ header, its first relocation and its information block read, the
 * misfits that make exe2zorm refuse it, and their messages, ids and reasons. */
#include "zorm.h"

#include "fields.h"
#include "messages.h"
#include "text.h"

#include <string.h>

/* MZ header, the first 28 bytes of the file. */
enum {
    MzLastPageBytes = 2, /* bytes used in the last 512-byte page, 0 = full */
    MzPages = 4,         /* 512-byte pages, the partial last one included */
    MzRelocations = 6,
    MzHeaderParas = 8,
    MzMinAlloc = 10,
    MzMaxAlloc = 12,
    MzSS = 14,
    MzSP = 16,
    MzChecksum = 18,
    /* The entry point is IP at byte 20 and CS at byte 22. */
    MzEntry = 20, /* IP, then CS */
    /* This is the file offset of the relocation table, where ReadRelocation reads the first entry. */
    MzRelocationTable = 24,
    MzOverlay = 26
};

/* Checks run in order: p, clearing p, the pointer, the length, then the stack. A buffer shorter
   than the MZ header still returns with FileLen, LeastLen and StackLen set. ZormReadProgram and
   the ZormShortHeader check rely on that. */
ZormStatus ZormReadMzHeader(ZormProgram *p, const unsigned char *mz, size_t len, long long fileLen,
                            uint32_t stackLen)
{
    long long pages, lastPageBytes;
    if (p == NULL)
        return ZormNullPointer;
    memset(p, 0, sizeof *p);
    p->FileLen = -1;
    if (mz == NULL && len > 0)
        return ZormNullPointer;
    if (fileLen < -1 || (fileLen >= 0 && (unsigned long long)fileLen < len))
        return ZormBadArgument;
    if (stackLen > ZORM_MOST_STACK)
        return ZormStackTooLarge;
    p->FileLen = fileLen;
    /* The bytes given prove the file is at least this long. Reaches uses this when FileLen is -1. */
    p->LeastLen = (long long)len;
    /* Rounded here as exe2zorm rounds -s, so that every answer takes the same stack. */
    p->StackLen = ZormRoundUp(stackLen);
    if (len < ZORM_MZ_HEADER_BYTES)
        return ZormShortBuffer;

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
    /* The header length in bytes is its paragraph count times 16. The code starts at that offset. */
    p->HdrSize = (uint32_t)p->Mz.HeaderParas * 16;
    /* Signed and wide, so a header larger than its file gives an empty image, not a huge one. */
    pages = p->Mz.Pages;
    lastPageBytes = p->Mz.LastPageBytes;
    /* Three pages with 100 bytes in the last and a 2-paragraph header give 2*512 + 100 - 32 =
       1092. With 0 bytes in the last page, all three pages are full: 1536 - 32 = 1504. */
    p->ImageLen = lastPageBytes == 0 ? pages * 512 - p->HdrSize
                                     : (pages - 1) * 512 + lastPageBytes - p->HdrSize;
    if (p->ImageLen < 0)
        p->ImageLen = 0;
    return ZormOk;
}

/* Needs ZormReadMzHeader first, because the block sits at HdrSize in the file. `block` points at
   the block itself and `len` counts the bytes from there. */
ZormStatus ZormReadInfoBlock(ZormProgram *p, const unsigned char *block, size_t len)
{
    long long end;
    if (p == NULL || (block == NULL && len > 0))
        return ZormNullPointer;
    if (!p->HasHeader)
        return ZormNotKnown;
    if (len < ZORM_INFO_BLOCK_BYTES)
        return ZormShortBuffer;
    /* `end` is the offset just past the bytes given. It must not pass a known file length, and it
       raises the length that the bytes prove. */
    end = (long long)p->HdrSize + (long long)len;
    if (p->FileLen >= 0 && p->FileLen < end)
        return ZormBadArgument;
    if (p->LeastLen < end)
        p->LeastLen = end;
    p->HasBlock = 1;
    memcpy(p->BlockSignature, block + InfoSignature, 4);
    p->CodeParas = (uint16_t)GetWord(block, InfoCodeParas);
    p->BssEnd = (uint16_t)GetWord(block, InfoBssEnd);
    /* The code starts right after the MZ header and is CodeParas paragraphs long. The data follows
       directly; for example, CodeParas 0x20 makes the code 512 bytes and puts the data at HdrSize
       + 512. */
    p->CodeStart = p->HdrSize;
    p->CodeLen = (uint32_t)p->CodeParas * 16;
    p->DataStart = p->CodeStart + p->CodeLen;
    p->DataLen = GetWord(block, InfoDataLen);
    /* This length counts only when BssEnd is not below DataLen. ZormBssBeforeData reports that
       case, and ZormData64kB requires it. */
    p->BssLen = p->BssEnd - p->DataLen;
    return ZormOk;
}

/* The first relocation entry and the word it patches, where the bytes hold them. */
static void ReadRelocation(ZormProgram *p, const unsigned char *file, size_t len)
{
    ZormRelocation *r = &p->Relocation;
    size_t at = p->Mz.RelocationTable;
    /* Nothing is read when there are no relocations or the entry's four bytes are not all given.
       Known then stays 0 from the clearing in ZormReadMzHeader. */
    if (p->Mz.Relocations == 0 || at + 4 > len)
        return;
    r->Known = 1;
    r->Offset = (uint16_t)GetWord(file, at);
    r->Segment = (uint16_t)GetWord(file, at + 2);
    /* The patched word lies at segment*16 + offset into the image; HdrSize 32, segment 1 and
       offset 4 give byte 52. */
    r->FileOffset = (long long)p->HdrSize + (long long)r->Segment * 16 + r->Offset;
    /* The word is read only when both of its bytes are given. */
    if ((unsigned long long)r->FileOffset + 2 <= len) {
        r->WordKnown = 1;
        r->Word = (uint16_t)GetWord(file, (size_t)r->FileOffset);
    }
}

ZormStatus ZormReadProgram(ZormProgram *p, const unsigned char *file, size_t len, long long fileLen,
                           uint32_t stackLen)
{
    /* `file` is the whole file or its start, and fileLen is -1 when the full length is not known. */
    ZormStatus status = ZormReadMzHeader(p, file, len, fileLen, stackLen);
    if (status == ZormShortBuffer)
        return ZormOk; /* a file or a start shorter than the header: only its length is known */
    if (status != ZormOk)
        return status;
    ReadRelocation(p, file, len);
    /* The info block is read only when the bytes given hold it all. Otherwise HasBlock stays 0 and
       the block checks answer ZormShortBlock or Unknown. */
    if ((unsigned long long)p->HdrSize + ZORM_INFO_BLOCK_BYTES <= len)
        return ZormReadInfoBlock(p, file + p->HdrSize, len - p->HdrSize);
    return ZormOk;
}

int ZormLayoutKnown(const ZormProgram *p)
{
    /* Every layout check and ZormMakeLayout require the block's "ZORM" signature. */
    return p != NULL && p->HasBlock && memcmp(p->BlockSignature, "ZORM", 4) == 0;
}

/* Stores the four numbers that ZormReason prints and answers Yes. `value` may be null, as in
   ZormFits. Because this is the only writer, `value` changes only when a misfit holds. */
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
    if (p->FileLen >= 0)
        return p->FileLen >= at ? ZormYes : ZormNo;
    /* Without a known length, the bytes given can prove Yes but never No. */
    return p->LeastLen >= at ? ZormYes : ZormUnknown;
}

/* Checks run in the order exe2zorm meets them: the header, then the block, then the layout from
   the signed block. Each check answers only for its own misfit. */
ZormAnswer ZormCheck(const ZormProgram *p, ZormMisfit check, long long value[ZORM_VALUES])
{
    long long imageUsed, codeEnd, dataEnd, dataSegment;
    ZormAnswer reaches;
    if (p == NULL)
        return ZormUnknown;
    imageUsed = (long long)p->CodeLen + p->DataLen;
    codeEnd = (long long)p->CodeStart + p->CodeLen;
    /* This is the same 32-bit sum that ZormWriteImage uses to read the data's last byte. */
    dataEnd = (uint32_t)(p->DataStart + p->DataLen);
    /* The stack as exe2zorm takes -s: rounded up to 16, and never above 0xFFFFFFF0. */
    dataSegment = (long long)p->DataLen + p->BssLen + ZormRoundUp(p->StackLen);
    switch (check) {
    case ZormNoMisfit:
    case ZormMisfitCount: return ZormNo;
    case ZormShortHeader:
        if (p->HasHeader)
            return ZormNo;
        /* Yes only when the file is known to hold fewer than 28 bytes; value[0] is that length. */
        if (Reaches(p, ZORM_MZ_HEADER_BYTES) == ZormNo)
            return Has(value, p->FileLen, 0, 0, 0);
        return ZormUnknown;
    case ZormNotMz:
    case ZormRelocations:
    case ZormEntry:
        if (!p->HasHeader)
            return ZormUnknown;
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
        /* The block ends at HdrSize + ZORM_INFO_BLOCK_BYTES. A Yes records the block's offset and
           the file length. */
        reaches = Reaches(p, (long long)p->HdrSize + ZORM_INFO_BLOCK_BYTES);
        if (reaches == ZormNo)
            return Has(value, p->HdrSize, p->FileLen, 0, 0);
        return reaches == ZormYes ? ZormNo : ZormUnknown;
    case ZormNoZorm:
        if (!p->HasBlock)
            return ZormUnknown;
        return ZormLayoutKnown(p) ? ZormNo : Has(value, 0, 0, 0, 0);
    default: break;
    }
    /* Every check below needs the layout. Without the signature they answer Unknown, since
       ZormNoZorm already holds. */
    if (!ZormLayoutKnown(p))
        return ZormUnknown;
    switch (check) {
    case ZormCode64kB:
        /* CodeLen is CodeParas * 16, so for example 0x1000 paragraphs gives 65536 bytes. */
        if (p->CodeLen > 0xFFFF)
            return Has(value, p->CodeLen, p->CodeLen / 16, 0, 0);
        return ZormNo;
    case ZormBssBeforeData:
        if (p->BssEnd < p->DataLen)
            return Has(value, p->BssEnd, p->DataLen, 0, 0);
        return ZormNo;
    case ZormEmpty: return imageUsed == 0 ? Has(value, 0, 0, 0, 0) : ZormNo;
    case ZormPastImage:
        /* Code 512 and data 100 in a 580-byte image end 32 bytes past it. */
        if (imageUsed > p->ImageLen)
            return Has(value, imageUsed - p->ImageLen, p->ImageLen, p->CodeLen, p->DataLen);
        return ZormNo;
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
        /* Yes only when the file is known to end before both the code's end and the data's end. */
        if (reaches == ZormNo && Reaches(p, dataEnd) == ZormNo)
            return Has(value, codeEnd, p->FileLen, 0, 0);
        /* This answers Unknown while the code's end is not proven either way. */
        return reaches == ZormYes ? ZormNo : reaches;
    case ZormShortData:
        reaches = Reaches(p, dataEnd);
        /* Yes when the code is reached but the data's end is not. A file that ends within the code
           belongs to ZormShortCode, so here it answers No. */
        if (reaches == ZormNo && Reaches(p, codeEnd) == ZormYes)
            return Has(value, dataEnd, p->FileLen, 0, 0);
        if (reaches == ZormYes || Reaches(p, codeEnd) == ZormNo)
            return ZormNo;
        return ZormUnknown;
    default: break;
    }
    return ZormNo;
}

/* A misfit past which exe2zorm has nothing more to look at. */
static int Final(ZormMisfit m)
{
    /* ZormNextMisfit returns nothing after these four misfits. */
    return m == ZormShortHeader || m == ZormNotMz || m == ZormShortBlock || m == ZormNoZorm;
}

/* Start with ZormNoMisfit and pass back each result. `value` then holds the numbers of the misfit
   returned, ready for ZormReason. */
ZormMisfit ZormNextMisfit(const ZormProgram *p, ZormMisfit after, long long value[ZORM_VALUES])
{
    int check;
    if (p == NULL || (int)after < ZormNoMisfit || after >= ZormMisfitCount || Final(after))
        return ZormNoMisfit;
    for (check = (int)after + 1; check < ZormMisfitCount; check++)
        if (ZormCheck(p, (ZormMisfit)check, value) == ZormYes)
            return (ZormMisfit)check;
    return ZormNoMisfit;
}

/* ZormMakeHeader, ZormOutputLength and ZormWriteImage produce output only on Yes. */
ZormAnswer ZormFits(const ZormProgram *p)
{
    ZormAnswer answer = ZormYes;
    int check;
    if (p == NULL)
        return ZormUnknown;
    /* Any misfit at all: exe2zorm refuses the program, at that one or at an earlier one. */
    for (check = ZormNoMisfit + 1; check < ZormMisfitCount; check++) {
        /* `value` is null here, so Has stores nothing. */
        ZormAnswer has = ZormCheck(p, (ZormMisfit)check, NULL);
        if (has == ZormYes)
            return ZormNo;
        if (has == ZormUnknown)
            answer = ZormUnknown;
    }
    return answer;
}

/* Several misfits share one message. All four short reads give ZORM_MESSAGE_READ, and both the
   entry and signature misfits give the not-exportable message. */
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

/* `value` must be what ZormCheck or ZormNextMisfit filled for this same `m`. Each message reads
   only its own slots, from v[0] up to v[3]. */
int ZormReason(ZormMisfit m, const long long value[ZORM_VALUES], char *text, size_t size)
{
    const long long *v = value;
    if (v == NULL)
        return NoText(text, size, -1);
    switch (m) {
    case ZormNoMisfit:
    case ZormMisfitCount: break;
    case ZormShortHeader: return TEXT("the file has %lld bytes; an MZ header needs 28", v[0]);
    /* The two signature bytes are printed as two hex digits each. */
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
    /* ZormNoMisfit and ZormMisfitCount have no reason and go to NoText with 0. */
    return NoText(text, size, 0);
}
