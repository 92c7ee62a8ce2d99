// zorminfo's reading: each file read once, no further than its answers need, into the record
// that every form of the report prints. The answers are the library's (zorm.h).
#include "examine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "print.h"

// The reference's bytes from its start: a program as far as its data ends, or a whole ZORM
// file. Then the start of a file compared with it, one byte past the longest ZORM file.
static unsigned char RefBytes[StreamWindow];
static unsigned char FileBytes[LongestZorm + 1];

static unsigned Word(const unsigned char *b, long long i)
{
    return static_cast<unsigned>(b[i] | (b[i + 1] << 8));
}

static Finding *Add(Finding *list, int *count, int kind)
{
    if (*count == MostFindings)
        return nullptr;
    Finding *f = &list[(*count)++];
    f->kind = kind;
    f->reason[0] = '\0';
    return f;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): C's variadic form, whose format the compiler checks
__attribute__((format(ZORMINFO_FORMAT, 4, 5))) static void AddText(Finding *list, int *count, int kind, const char *format,
                                                          ...)
{
    Finding *f = Add(list, count, kind);
    if (f == nullptr)
        return;
    std::va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    (void)std::vsnprintf(f->reason, sizeof f->reason, format, args);
    va_end(args);
}

// A status of the library that leaves no answer: the file is trouble, with the reason.
static bool LibraryTrouble(ZormStatus status, Trouble *trouble)
{
    trouble->kind = status == ZormBadArgument ? TroubleChanged : TroubleNotKnown;
    if (status == ZormBadArgument)
        (void)std::snprintf(trouble->text, sizeof trouble->text,
                            "changed while read: more bytes read than its measured length");
    else
        (void)std::snprintf(trouble->text, sizeof trouble->text, "cannot examine it: %s", ZormStatusText(status));
    return false;
}

static long long Larger(long long a, long long b)
{
    return a > b ? a : b;
}

// The relocation table's first entry (offset, then segment) and the word it patches in the
// load image, where the file holds them.
static bool ReadRelocation(Input *in, ZormProgram *p, Trouble *trouble)
{
    unsigned char entry[4], word[2];
    long long got = ReadInput(in, p->Mz.RelocationTable, entry, 4, trouble);
    if (got < 0)
        return false;
    if (got < 4)
        return true;
    ZormRelocation *r = &p->Relocation;
    r->Known = 1;
    r->Offset = static_cast<uint16_t>(Word(entry, 0));
    r->Segment = static_cast<uint16_t>(Word(entry, 2));
    r->FileOffset = static_cast<long long>(p->HdrSize) + r->Segment * 16LL + r->Offset;
    got = ReadInput(in, r->FileOffset, word, 2, trouble);
    if (got < 0)
        return false;
    r->WordKnown = got == 2;
    r->Word = static_cast<uint16_t>(r->WordKnown ? Word(word, 0) : 0);
    return true;
}

// Every misfit of the program, in exe2zorm's order.
static void ListMisfits(Examined *e)
{
    long long v[ZORM_VALUES];
    for (ZormMisfit m = ZormNextMisfit(&e->program, ZormNoMisfit, v); m != ZormNoMisfit;
         m = ZormNextMisfit(&e->program, m, v)) {
        Finding *f = Add(e->findings, &e->findingCount, m);
        if (f == nullptr)
            break;
        (void)ZormReason(m, v, f->reason, sizeof f->reason);
    }
}

// The verdict is the library's: a program fits only when ZormFits says yes. An answer it
// cannot give is trouble, never "fits".
static bool Decide(Examined *e, Trouble *trouble)
{
    e->fits = ZormFits(&e->program);
    if (e->fits != ZormUnknown)
        return true;
    trouble->kind = TroubleNotKnown;
    (void)std::snprintf(trouble->text, sizeof trouble->text,
                        "cannot tell whether exe2zorm converts it: the bytes read do not say");
    return false;
}

// The bytes of a program that its conversion needs: the information block, the code and
// the data.
static long long LastNeeded(const ZormProgram *p)
{
    long long needed = static_cast<long long>(p->HdrSize) + ZORM_INFO_BLOCK_BYTES;
    needed = Larger(needed, static_cast<long long>(p->CodeStart) + p->CodeLen);
    return Larger(needed, static_cast<long long>(p->DataStart) + p->DataLen);
}

// A program: the header, the information block, the first relocation, and whether the file
// holds all of its code and data. False, with trouble filled, when it cannot be read.
static bool ReadProgram(Input *in, Examined *e, const unsigned char *mz, long long got, uint32_t stackLen,
                        Trouble *trouble)
{
    e->kind = KindProgram;
    ZormProgram *p = &e->program;
    bool longer;
    // A regular file is measured without being read; a short read is the end of any file.
    long long length = got < ZORM_MZ_HEADER_BYTES ? got
                       : in->seekable          ? InputLength(in, StreamWindow - 1, &longer, trouble)
                                               : -1;
    if (length < -1)
        return false;
    e->length = length;
    // A program cut short within its header is a misfit, as exe2zorm has it; any other
    // status leaves no answer.
    ZormStatus status = ZormReadMzHeader(p, mz, static_cast<std::size_t>(got), length, stackLen);
    if (status == ZormShortBuffer) {
        ListMisfits(e);
        return Decide(e, trouble);
    }
    if (status != ZormOk)
        return LibraryTrouble(status, trouble);
    e->headerRead = true;
    unsigned char block[ZORM_INFO_BLOCK_BYTES];
    long long blockGot = ReadInput(in, p->HdrSize, block, ZORM_INFO_BLOCK_BYTES, trouble);
    if (blockGot < 0)
        return false;
    if (blockGot == ZORM_INFO_BLOCK_BYTES) {
        status = ZormReadInfoBlock(p, block, ZORM_INFO_BLOCK_BYTES);
        if (status != ZormOk)
            return LibraryTrouble(status, trouble);
    }
    if (p->Mz.Relocations > 0 && !ReadRelocation(in, p, trouble))
        return false;
    if (!in->seekable) {
        // Standard input is read as far as the last byte any answer needs, no further; its
        // length is known where it ends before that.
        long long needed = ZormLayoutKnown(p) ? Larger(static_cast<long long>(p->CodeStart) + p->CodeLen,
                                                       static_cast<long long>(p->DataStart) + p->DataLen)
                                              : 0;
        unsigned char last;
        if (needed > 0 && ReadInput(in, needed - 1, &last, 1, trouble) < 0)
            return false;
        e->length = p->FileLen = KnownLength(in);
        p->LeastLen = in->filled;
    }
    ListMisfits(e);
    return Decide(e, trouble);
}

// A file with the ZORM magic number: its header and its length, a stream no further than
// one byte past the longest ZORM file.
static bool ReadZorm(Input *in, Examined *e, const unsigned char *first, long long got, Trouble *trouble)
{
    e->kind = KindZorm;
    if (got < ZORM_HEADER_BYTES) {
        e->length = got;
        AddText(e->findings, &e->findingCount, ProblemHeaderCutShort, "the file has %lld byte%s; a ZORM header needs 24",
                got, got == 1 ? "" : "s");
        return true;
    }
    e->length = InputLength(in, LongestZorm, &e->longer, trouble);
    if (e->length < -1)
        return false;
    ZormStatus status = ZormReadHeader(&e->zorm, first, ZORM_HEADER_BYTES, e->length);
    if (status != ZormOk)
        return LibraryTrouble(status, trouble);
    e->zormHeaderRead = true;
    for (ZormProblem pr = ZormNextProblem(&e->zorm, ZormNoProblem); pr != ZormNoProblem;
         pr = ZormNextProblem(&e->zorm, pr)) {
        Finding *f = Add(e->findings, &e->findingCount, pr);
        if (f == nullptr)
            break;
        (void)ZormProblemText(&e->zorm, pr, f->reason, sizeof f->reason);
    }
    if (e->longer)
        AddText(e->findings, &e->findingCount, ProblemLongerThanAny,
                "longer than any ZORM file: more than %lld bytes, read no further", LongestZorm);
    return true;
}

// A difference in zorminfo's words: a byte by its offset in its segment and in the file.
static void Describe(const ZormDifference &d, const Reference *ref, char *text, std::size_t size)
{
    switch (d.Kind) {
    case ZormDiffCode:
    case ZormDiffData: {
        long long segment = d.Offset - ZORM_HEADER_BYTES - (d.Kind == ZormDiffData ? ref->codeLen : 0);
        (void)std::snprintf(text, size, "%s byte at offset %lld (file byte %lld): %02llX, expected %02llX",
                            d.Kind == ZormDiffCode ? "code" : "data", segment, d.Offset, d.Actual, d.Expected);
        break;
    }
    case ZormDiffLength:
        (void)std::snprintf(text, size, "length: %lld bytes, expected %lld", d.Actual, d.Expected);
        break;
    default:
        (void)std::snprintf(text, size, "%s (file byte %lld): %lld, expected %lld", d.Field, d.Offset, d.Actual,
                            d.Expected);
        break;
    }
}

// A file of 24 bytes or more compared with the reference by the library: header fields,
// code, data (not the padding after it), length. False when it cannot be read.
static bool Compare(Input *in, Examined *e, const Reference *ref, Trouble *trouble)
{
    long long got = ReadInput(in, 0, FileBytes, LongestZorm + 1, trouble);
    if (got < 0)
        return false;
    bool longer = false;
    long long length = e->length >= 0 || e->longer ? e->length : InputLength(in, LongestZorm, &longer, trouble);
    if (length < -1)
        return false;
    if (e->length < 0 && !e->longer) {
        e->length = length;
        e->longer = longer;
    }
    // Past the longest ZORM file only the length is compared, and said here.
    bool whole = got <= LongestZorm && length == got;
    long long expected = -1;
    ZormDifference d;
    for (ZormDifferenceKind after = ZormNoDifference;; after = d.Kind) {
        ZormStatus status = ref->isZorm ? ZormVerifyImage(FileBytes, static_cast<std::size_t>(got), RefBytes,
                                                          static_cast<std::size_t>(ref->len), after, &d)
                                        : ZormVerifyProgram(FileBytes, static_cast<std::size_t>(got), RefBytes,
                                                            static_cast<std::size_t>(ref->len), ref->stackLen, after,
                                                            &d);
        // A comparison the library cannot make is never a match.
        if (status != ZormOk)
            return LibraryTrouble(status, trouble);
        if (d.Kind == ZormNoDifference)
            break;
        if (d.Kind == ZormDiffLength) {
            expected = d.Expected;
            if (!whole)
                continue;
        }
        // A byte past the file's end is said by the length that follows.
        if ((d.Kind == ZormDiffCode || d.Kind == ZormDiffData) && d.Actual < 0)
            continue;
        Finding *f = Add(e->differences, &e->differenceCount, d.Kind);
        if (f == nullptr)
            break;
        Describe(d, ref, f->reason, sizeof f->reason);
    }
    if (!whole) {
        if (expected < 0)
            expected = ref->isZorm ? ref->len : -1;
        if (e->longer)
            AddText(e->differences, &e->differenceCount, ZormDiffLength,
                    "length: more than %lld bytes, expected %lld", LongestZorm, expected);
        else
            AddText(e->differences, &e->differenceCount, ZormDiffLength, "length: %lld bytes, expected %lld",
                    length, expected);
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
        e->kind = KindUnreadable;
        e->trouble = trouble;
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
    if (read && got >= 2 && first[0] == 'M' && first[1] == 'Z') {
        read = ReadProgram(in, e, first, got, stackLen, &trouble);
    } else if (read && got >= 4 && first[0] == 0x78 && first[1] == 0x56 && first[2] == 0x34 && first[3] == 0x12) {
        read = ReadZorm(in, e, first, got, &trouble);
    } else if (read) {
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
            AddText(e->differences, &e->differenceCount, DifferenceNotZorm, "a DOS program, not a ZORM file");
        else if (got < ZORM_HEADER_BYTES)
            AddText(e->differences, &e->differenceCount, DifferenceCutShort,
                    "the file has %lld byte%s; a ZORM header needs 24", got, got == 1 ? "" : "s");
        else
            read = Compare(in, e, ref, &trouble);
    }
    if (!read) {
        std::memset(e, 0, sizeof *e);
        e->name = name;
        e->length = -1;
        e->kind = KindUnreadable;
        e->trouble = trouble;
    }
    return true;
}

void Examine(const char *name, uint32_t stackLen, const Reference *ref, Examined *e)
{
    Input in;
    if (ExamineOpened(&in, name, stackLen, ref, e))
        CloseInput(&in);
}

bool ReadReference(const char *name, uint32_t stackLen, Reference *ref, int *error, char *text, std::size_t size)
{
    static Examined e;
    std::memset(ref, 0, sizeof *ref);
    ref->name = name;
    ref->stackLen = stackLen;
    Input in;
    bool opened = ExamineOpened(&in, name, stackLen, nullptr, &e);
    bool ok = false;
    switch (e.kind) {
    case KindUnreadable:
        *error = RunErrorReferenceUnreadable;
        (void)std::snprintf(text, size, "%s", e.trouble.text);
        break;
    case KindOther:
        *error = RunErrorReferenceOther;
        (void)std::snprintf(text, size, "neither a DOS program nor a ZORM file, nothing to compare with");
        break;
    case KindProgram:
        ok = e.fits == ZormYes;
        if (!ok && e.findingCount == 0) {  // kept from a misfit without words, should one come
            *error = RunErrorReferenceUnreadable;
            (void)std::snprintf(text, size, "cannot tell whether exe2zorm converts it");
        } else if (!ok) {
            *error = RunErrorReferenceMisfit;
            (void)std::snprintf(text, size, "exe2zorm does not convert it: %s (%s)",
                                ZormMessage(static_cast<ZormMisfit>(e.findings[0].kind)), e.findings[0].reason);
        }
        break;
    case KindZorm:
        ok = e.findingCount == 0;
        if (!ok) {
            *error = RunErrorReferenceInconsistent;
            (void)std::snprintf(text, size, "a ZORM file that is not consistent: %s", e.findings[0].reason);
        }
        break;
    }
    // Its bytes from the same opening, as far as the comparison needs them: standard input
    // keeps what it gave in its window.
    if (ok) {
        ref->isZorm = e.kind == KindZorm;
        long long need = ref->isZorm ? e.length : LastNeeded(&e.program);
        Trouble trouble;
        ref->codeLen = ref->isZorm ? e.zorm.CodeLen : ZormRoundUp(e.program.CodeLen);
        ref->len = ReadInput(&in, 0, RefBytes, need < StreamWindow ? need : StreamWindow, &trouble);
        if (ref->len < 0) {
            ok = false;
            *error = RunErrorReferenceUnreadable;
            (void)std::snprintf(text, size, "%s", trouble.text);
        }
    }
    if (opened)
        CloseInput(&in);
    return ok;
}
