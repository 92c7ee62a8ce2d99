// zorminfo's reading: each file read once, no further than its answers need, into the record
// that every form of the report prints.
#include "examine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The reference's code and data, as exe2zorm writes them.
static unsigned char RefCode[0x10000];
static unsigned char RefData[0x10000];

static unsigned Word(const unsigned char *b, int i)
{
    return static_cast<unsigned>(b[i] | (b[i + 1] << 8));
}

// NOLINTNEXTLINE(cert-dcl50-cpp): C's variadic form, whose format the compiler checks
__attribute__((format(printf, 4, 5))) static void Add(Finding *list, int *count, int kind, const char *format, ...)
{
    if (*count == MostFindings)
        return;
    Finding *f = &list[(*count)++];
    f->kind = kind;
    std::va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    (void)std::vsnprintf(f->reason, sizeof f->reason, format, args);
    va_end(args);
}

static void Unreadable(Examined *e, const Trouble &trouble)
{
    e->kind = KindUnreadable;
    e->trouble = trouble;
}

// The relocation table's first entry (offset, then segment) and the word it patches in the
// load image, where the file holds them.
static bool ReadRelocation(Input *in, Examined *e, Trouble *trouble)
{
    unsigned char entry[4], word[2];
    long long got = ReadInput(in, e->relocationTable, entry, 4, trouble);
    if (got < 0)
        return false;
    if (got < 4)
        return true;
    e->relocationRead = true;
    e->relocationOffset = static_cast<uint16_t>(Word(entry, 0));
    e->relocationSegment = static_cast<uint16_t>(Word(entry, 2));
    e->relocationFileOffset = static_cast<long long>(e->program.HdrSize) + e->relocationSegment * 16LL +
                              e->relocationOffset;
    got = ReadInput(in, e->relocationFileOffset, word, 2, trouble);
    if (got < 0)
        return false;
    e->relocationWordRead = got == 2;
    e->relocationWord = static_cast<uint16_t>(e->relocationWordRead ? Word(word, 0) : 0);
    return true;
}

static long long Larger(long long a, long long b)
{
    return a > b ? a : b;
}

// Every misfit of the program, in exe2zorm's order.
static void ListMisfits(Examined *e)
{
    long long v[4];
    for (ZormMisfit m = ZormNextMisfit(&e->program, ZormFits, v); m != ZormFits && e->findingCount < MostFindings;
         m = ZormNextMisfit(&e->program, m, v)) {
        Finding *f = &e->findings[e->findingCount++];
        f->kind = m;
        (void)ZormReason(m, v, f->reason, sizeof f->reason);
    }
}

// A program: the header, the information block, the first relocation, and whether the file
// holds all of its code and data. False, with trouble filled, when it cannot be read.
static bool ReadProgram(Input *in, Examined *e, const unsigned char *mz, long long got, uint32_t stackLen,
                        Trouble *trouble)
{
    e->kind = KindProgram;
    ZormProgram *p = &e->program;
    if (got < ZORM_MZ_HEADER_BYTES) {
        // As exe2zorm: a misfit of the program, not a file that cannot be read.
        e->length = got;
        long long v[4] = {got, 0, 0, 0};
        Add(e->findings, &e->findingCount, ZormShortHeader, "%s", "");
        (void)ZormReason(ZormShortHeader, v, e->findings[0].reason, sizeof e->findings[0].reason);
        return true;
    }
    e->headerRead = true;
    ZormReadMzHeader(p, mz, stackLen);
    e->lastPageBytes = static_cast<uint16_t>(Word(mz, 2));
    e->pages = static_cast<uint16_t>(Word(mz, 4));
    e->headerParas = static_cast<uint16_t>(Word(mz, 8));
    e->minExtra = static_cast<uint16_t>(Word(mz, 10));
    e->maxExtra = static_cast<uint16_t>(Word(mz, 12));
    e->ss = static_cast<uint16_t>(Word(mz, 14));
    e->sp = static_cast<uint16_t>(Word(mz, 16));
    e->checksum = static_cast<uint16_t>(Word(mz, 18));
    e->relocationTable = static_cast<uint16_t>(Word(mz, 24));
    e->overlay = static_cast<uint16_t>(Word(mz, 26));
    unsigned char block[ZORM_INFO_BLOCK_BYTES];
    long long blockGot = ReadInput(in, p->HdrSize, block, ZORM_INFO_BLOCK_BYTES, trouble);
    if (blockGot < 0)
        return false;
    if (blockGot == ZORM_INFO_BLOCK_BYTES)
        ZormReadInfoBlock(p, block);
    if (p->Relocations > 0 && !ReadRelocation(in, e, trouble))
        return false;
    if (in->seekable) {
        bool longer;
        p->FileLen = e->length = InputLength(in, StreamWindow - 1, &longer, trouble);
        if (p->FileLen < 0)
            return false;
        ListMisfits(e);
        return true;
    }
    // Standard input is read as far as the last byte any answer needs, no further: every
    // check of where a part ends compares with a length at least that far, exact where
    // the stream has ended before it.
    long long needed = static_cast<long long>(p->HdrSize) + ZORM_INFO_BLOCK_BYTES;
    if (ZormLayoutKnown(p)) {
        needed = Larger(needed, static_cast<long long>(p->CodeStart) + p->CodeLen);
        needed = Larger(needed, static_cast<long long>(p->DataStart) + p->DataLen);
    }
    unsigned char last;
    if (ReadInput(in, needed - 1, &last, 1, trouble) < 0)
        return false;
    e->length = KnownLength(in);
    p->FileLen = e->length >= 0 ? e->length : in->filled;
    ListMisfits(e);
    return true;
}

// A file with the ZORM magic number: its header and its length, a stream no further than
// one byte past the longest ZORM file.
static bool ReadZorm(Input *in, Examined *e, long long got, Trouble *trouble)
{
    e->kind = KindZorm;
    if (got < ZORM_HEADER_BYTES) {
        e->length = got;
        Add(e->findings, &e->findingCount, ProblemHeaderCutShort, "the file has %lld byte%s; a ZORM header needs 24",
            got, got == 1 ? "" : "s");
        return true;
    }
    unsigned char header[ZORM_HEADER_BYTES];
    if (ReadInput(in, 0, header, ZORM_HEADER_BYTES, trouble) < 0)
        return false;
    e->length = InputLength(in, LongestZorm, &e->longer, trouble);
    if (e->length < -1)
        return false;
    e->zormHeaderRead = true;
    ZormReadHeader(&e->zorm, header, e->length);
    for (ZormProblem pr = ZormNextProblem(&e->zorm, ZormConsistent); pr != ZormConsistent;
         pr = ZormNextProblem(&e->zorm, pr)) {
        if (e->findingCount == MostFindings)
            break;
        Finding *f = &e->findings[e->findingCount++];
        f->kind = pr;
        (void)ZormProblemText(&e->zorm, pr, f->reason, sizeof f->reason);
    }
    if (e->longer)
        Add(e->findings, &e->findingCount, ProblemLongerThanAny,
            "longer than any ZORM file: more than %lld bytes, read no further", LongestZorm);
    return true;
}

// The first byte of a segment that differs from the reference's, reading the file from
// offset at. False when the file cannot be read.
static bool CompareSegment(Input *in, Examined *e, int kind, const char *segment, long long at,
                           const unsigned char *expected, long long len, Trouble *trouble)
{
    static unsigned char chunk[0x10000];
    long long got = ReadInput(in, at, chunk, len, trouble);
    if (got < 0)
        return false;
    for (long long i = 0; i < got; i++)
        if (chunk[i] != expected[i]) {
            Add(e->differences, &e->differenceCount, kind,
                "%s byte at offset %lld (file byte %lld): %02X, expected %02X", segment, i, at + i, chunk[i],
                expected[i]);
            break;
        }
    return true;
}

// A file of 24 bytes or more compared with the reference: header fields, code, data (not
// the padding after it), length. False when it cannot be read.
static bool Compare(Input *in, Examined *e, const Reference *ref, Trouble *trouble)
{
    unsigned char header[ZORM_HEADER_BYTES];
    if (ReadInput(in, 0, header, ZORM_HEADER_BYTES, trouble) < 0)
        return false;
    ZormFile have, want;
    ZormReadHeader(&have, header, -1);
    ZormReadHeader(&want, ref->header, -1);
    const uint32_t haveFields[6] = {have.Magic, have.Reserved, have.CodeLen, have.DataLen, have.BssLen, have.MemSize};
    const uint32_t wantFields[6] = {want.Magic, want.Reserved, want.CodeLen, want.DataLen, want.BssLen, want.MemSize};
    for (int i = 0; i < 6; i++)
        if (haveFields[i] != wantFields[i])
            Add(e->differences, &e->differenceCount, DifferenceMagic + i, "%s (file byte %d): %lu, expected %lu",
                ZormFieldName(4 * i), 4 * i, static_cast<unsigned long>(haveFields[i]),
                static_cast<unsigned long>(wantFields[i]));
    if (!CompareSegment(in, e, DifferenceCodeByte, "code", ZORM_HEADER_BYTES, RefCode, ref->codeLen, trouble) ||
        !CompareSegment(in, e, DifferenceDataByte, "data", ZORM_HEADER_BYTES + static_cast<long long>(want.CodeLen),
                        RefData, ref->dataLen, trouble))
        return false;
    bool longer = false;
    long long length = e->length >= 0 || e->longer ? e->length : InputLength(in, LongestZorm, &longer, trouble);
    if (length < -1)
        return false;
    if (e->longer || longer)
        Add(e->differences, &e->differenceCount, DifferenceLength,
            "length: more than %lld bytes, expected %lld", LongestZorm, ref->length);
    else if (length != ref->length)
        Add(e->differences, &e->differenceCount, DifferenceLength, "length: %lld bytes, expected %lld", length,
            ref->length);
    if (e->length < 0 && !e->longer) {
        e->length = length;
        e->longer = longer;
    }
    return true;
}

// Examines the file opened as in; false when it could not be opened.
static bool ExamineOpened(Input *in, const char *name, uint32_t stackLen, const Reference *ref, Examined *e)
{
    std::memset(e, 0, sizeof *e);
    e->name = name;
    e->length = -1;
    Trouble trouble;
    if (!OpenInput(in, name, &trouble)) {
        Unreadable(e, trouble);
        return false;
    }
    unsigned char first[ZORM_MZ_HEADER_BYTES];
    long long got = ReadInput(in, 0, first, sizeof first, &trouble);
    bool read = got >= 0;
    if (read) {
        e->firstCount = got < 4 ? static_cast<int>(got) : 4;
        std::memcpy(e->first, first, static_cast<std::size_t>(e->firstCount));
        if (got < ZORM_MZ_HEADER_BYTES)
            e->length = got;  // a short read is the end of the file
    }
    if (read && got >= 2 && first[0] == 'M' && first[1] == 'Z')
        read = ReadProgram(in, e, first, got, stackLen, &trouble);
    else if (read && got >= 4 && first[0] == 0x78 && first[1] == 0x56 && first[2] == 0x34 && first[3] == 0x12)
        read = ReadZorm(in, e, got, &trouble);
    else if (read) {
        e->kind = KindOther;
        if (in->seekable) {
            bool longer;
            e->length = InputLength(in, 0, &longer, &trouble);
            read = e->length >= 0;
        }
    }
    if (read && ref != nullptr) {
        e->compared = true;
        if (e->kind == KindProgram)
            Add(e->differences, &e->differenceCount, DifferenceNotZorm, "a DOS program, not a ZORM file");
        else if (got < ZORM_HEADER_BYTES)
            Add(e->differences, &e->differenceCount, DifferenceCutShort,
                "the file has %lld byte%s; a ZORM header needs 24", got, got == 1 ? "" : "s");
        else
            read = Compare(in, e, ref, &trouble);
    }
    if (!read) {
        std::memset(e, 0, sizeof *e);
        e->name = name;
        e->length = -1;
        Unreadable(e, trouble);
    }
    return true;
}

void Examine(const char *name, uint32_t stackLen, const Reference *ref, Examined *e)
{
    Input in;
    if (ExamineOpened(&in, name, stackLen, ref, e))
        CloseInput(&in);
}

static bool RefTrouble(int kind, int *error, char *text, std::size_t size, const char *format, const char *what)
{
    *error = kind;
    (void)std::snprintf(text, size, format, what);
    return false;
}

bool ReadReference(const char *name, uint32_t stackLen, Reference *ref, int *error, char *text, std::size_t size)
{
    static Examined e;
    std::memset(ref, 0, sizeof *ref);
    ref->name = name;
    Input in;
    bool opened = ExamineOpened(&in, name, stackLen, nullptr, &e);
    bool ok = e.kind != KindUnreadable && e.findingCount == 0 && e.kind != KindOther;
    if (e.kind == KindUnreadable)
        (void)RefTrouble(RunErrorReferenceUnreadable, error, text, size, "%s", e.trouble.text);
    else if (e.kind == KindOther)
        (void)RefTrouble(RunErrorReferenceOther, error, text, size, "%s",
                         "neither a DOS program nor a ZORM file, nothing to compare with");
    else if (e.kind == KindProgram && !ok) {
        *error = RunErrorReferenceMisfit;
        (void)std::snprintf(text, size, "exe2zorm does not convert it: %s (%s)",
                            ZormMessage(static_cast<ZormMisfit>(e.findings[0].kind)), e.findings[0].reason);
    }
    else if (!ok)
        (void)RefTrouble(RunErrorReferenceInconsistent, error, text, size, "a ZORM file that is not consistent: %s",
                         e.findings[0].reason);
    // Its bytes from the same opening: standard input keeps what it gave in its window.
    Trouble trouble;
    if (ok && e.kind == KindProgram) {
        const ZormProgram *p = &e.program;
        ZormMakeHeader(p, ref->header);
        ref->codeLen = p->CodeLen;
        ref->dataLen = p->DataLen;
        ref->length = ZormOutputLength(p);
        ok = ReadInput(&in, p->CodeStart, RefCode, p->CodeLen, &trouble) >= 0 &&
             ReadInput(&in, p->DataStart, RefData, p->DataLen, &trouble) >= 0;
    } else if (ok) {
        ok = ReadInput(&in, 0, ref->header, ZORM_HEADER_BYTES, &trouble) >= 0;
        ref->codeLen = e.zorm.CodeLen;
        ref->dataLen = e.zorm.DataLen;
        ref->length = e.length;
        ok = ok && ReadInput(&in, ZORM_HEADER_BYTES, RefCode, ref->codeLen, &trouble) >= 0 &&
             ReadInput(&in, ZORM_HEADER_BYTES + ref->codeLen, RefData, ref->dataLen, &trouble) >= 0;
        // The information block at the start of the code gives the data's own length: what
        // follows it to the paragraph's end is padding, which carries no information.
        if (ok && ref->codeLen >= ZORM_INFO_BLOCK_BYTES && std::memcmp(RefCode + 4, "ZORM", 4) == 0) {
            long long dataLen = Word(RefCode, 10);
            if (ZormRoundUp(static_cast<uint32_t>(dataLen)) == ref->dataLen)
                ref->dataLen = dataLen;
        }
        ref->isZorm = true;
        if (!ok)
            (void)RefTrouble(RunErrorReferenceUnreadable, error, text, size, "%s", trouble.text);
    }
    if (e.kind == KindProgram && e.findingCount == 0 && !ok)
        (void)RefTrouble(RunErrorReferenceUnreadable, error, text, size, "%s", trouble.text);
    if (opened)
        CloseInput(&in);
    return ok;
}
