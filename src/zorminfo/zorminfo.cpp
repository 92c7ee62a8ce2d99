// zorminfo: shows whether DOS programs fit for export with exe2zorm and what ZORM files
// hold, and verifies ZORM files against the program they were made from. Reads its files,
// never writes one.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cmdline/cmdline.h"
#include "input.h"
#include "print.h"
#include "zorm/zorm.h"

#ifndef ZORMINFO_VERSION
#define ZORMINFO_VERSION "unknown"
#endif

// Exit statuses, as cmp and grep have them.
const int AllGood = 0;    // every FILE fits, is consistent, matches
const int SomeBad = 1;    // some FILE does not
const int Trouble = 2;    // a usage error, a file that cannot be read

static const char *const UsageLine = "Usage: zorminfo [-s#] [--json] [--verify PROGRAM] FILE...\n";

// The run's options.
static bool Json;
static const char *VerifyName;  // null without --verify
static uint32_t Stack = ZORM_DEFAULT_STACK;
static int Status = AllGood;
static bool FirstFile = true;  // JSON: no comma before it

// What --verify compares with: the conversion of PROGRAM.
static ZormProgram Expected;
static unsigned char ExpectedHeader[ZORM_HEADER_BYTES];
static unsigned char ExpectedCode[0x10000];
static unsigned char ExpectedData[0x10000];

static void Worse(int status)
{
    if (status > Status)
        Status = status;
}

static void ShowHelp()
{
    (void)std::printf("%s", UsageLine);
    (void)std::printf(
        "Shows whether DOS programs fit for export with exe2zorm, and what ZORM files hold.\n"
        "\n"
        "  -s#               stack and gap of the conversion, as exe2zorm's -s# (default 4096)\n"
        "  --json            one JSON document for the whole run\n"
        "  --verify PROGRAM  compare each FILE with what exe2zorm makes of PROGRAM\n"
        "  --help            this text\n"
        "  --version         the release number\n"
        "  -                 standard input as a FILE\n"
        "  --                the arguments after it are FILEs\n"
        "\n"
        "Exit status: 0 every FILE fits, is consistent and matches; 1 some FILE does not;\n"
        "2 trouble. See zorminfo(1).\n");
}

// what, with the argument arg in quotes before it if there is one; its controls shown as ?,
// as a file's name is.
static int UsageError(const char *what, const char *arg = nullptr)
{
    (void)std::fprintf(stderr, "zorminfo: ");
    if (arg != nullptr) {
        (void)std::fputc('\'', stderr);
        PutSafeName(stderr, arg);
        (void)std::fputc('\'', stderr);
    }
    (void)std::fprintf(stderr, "%s\n%s", what, UsageLine);
    return Trouble;
}

// One line on standard error about a FILE, and the file reported as unreadable.
static void Unreadable(const char *name, const char *problem)
{
    (void)std::fflush(stdout);
    (void)std::fprintf(stderr, "zorminfo: ");
    PutSafeName(stderr, name);
    (void)std::fprintf(stderr, ": %s\n", problem);
    Worse(Trouble);
    if (Json) {
        (void)std::printf("%s\n    {\"name\": ", FirstFile ? "" : ",");
        PutJsonString(name);
        (void)std::printf(", \"kind\": \"unreadable\", \"error\": ");
        PutJsonString(problem);
        (void)std::printf("}");
        FirstFile = false;
    }
}

static void StartFile(const char *name, const char *kind)
{
    if (Json) {
        (void)std::printf("%s\n    {\"name\": ", FirstFile ? "" : ",");
        PutJsonString(name);
        (void)std::printf(", \"kind\": \"%s\"", kind);
    } else {
        (void)std::printf("%sFile: ", FirstFile ? "" : "\n");
        PutSafeName(stdout, name);
        (void)std::printf("\n");
    }
    FirstFile = false;
}

// Reads what the examination of a program needs: the header, the information block, and
// whether the file holds all of its code and data. False, with a line in problem, when the
// file cannot be read.
static bool ReadProgram(Input *in, ZormProgram *p, const unsigned char *mz, char *problem,
                        std::size_t size)
{
    (void)ZormReadMzHeader(p, mz, ZORM_MZ_HEADER_BYTES, -1, Stack);
    unsigned char block[ZORM_INFO_BLOCK_BYTES];
    long long got = ReadInput(in, p->HdrSize, block, ZORM_INFO_BLOCK_BYTES, problem, size);
    if (got < 0)
        return false;
    if (got == ZORM_INFO_BLOCK_BYTES)
        (void)ZormReadInfoBlock(p, block, ZORM_INFO_BLOCK_BYTES);
    if (in->seekable) {
        p->FileLen = InputLength(in, problem, size);
        return p->FileLen >= 0;
    }
    // Standard input is read as far as the last byte of data, no further. Code or data
    // that would end past the window is never read: the rest of the stream is counted,
    // as the checks of where they end need the length a named file has.
    if (ZormLayoutKnown(p)) {
        unsigned char last;
        long long end = static_cast<long long>(p->DataStart) + p->DataLen;
        if (end > InputWindow) {
            p->FileLen = InputLength(in, problem, size);
            return p->FileLen >= 0;
        }
        long long gotLast = end > 0 ? ReadInput(in, end - 1, &last, 1, problem, size) : 0;
        if (gotLast < 0)
            return false;
        if (gotLast == 1 && p->LeastLen < end)  // the file holds its data: the library's answers need that
            p->LeastLen = end;
    }
    p->FileLen = KnownLength(in);
    return true;
}

static void PrintBudget(const char *name, const char *jsonName, long long used, bool known, bool &first)
{
    long long left = ZORM_SEGMENT_LIMIT - used;
    // Tenths of a percent, rounded down: a budget with bytes left never reads 100.0%.
    long long tenths = used * 1000 / ZORM_SEGMENT_LIMIT;
    if (Json) {
        if (!known)
            return;
        (void)std::printf("%s\"%s\": {\"used\": %lld, \"limit\": %ld, \"left\": %lld, \"percent\": %lld.%lld}",
                    first ? "" : ", ", jsonName, used, ZORM_SEGMENT_LIMIT, left, tenths / 10, tenths % 10);
        first = false;
    } else if (known) {
        Field(name, "%lld of %ld bytes used, %lld left (%lld.%lld%%)", used, ZORM_SEGMENT_LIMIT, left, tenths / 10,
              tenths % 10);
    } else {
        Field(name, "unknown");
    }
}

static void ReportProgram(const ZormProgram *p)
{
    bool known = ZormLayoutKnown(p) != 0;
    // The uninitialised data has a length only when it ends after the initialised data.
    bool bssKnown = known && p->BssEnd >= p->DataLen;
    const char *unknown = !p->HasBlock ? "unknown (no information block)"
                                       : "unknown (no \"ZORM\" in the information block)";
    ZormMisfit misfits[ZormMisfitCount];
    long long values[ZormMisfitCount][4];
    int count = 0;
    for (ZormMisfit m = ZormNextMisfit(p, ZormNoMisfit, values[0]); m != ZormNoMisfit;
         m = ZormNextMisfit(p, m, values[count]))
        misfits[count++] = m;
    Worse(count > 0 ? SomeBad : AllGood);
    ZormLayout table = {};
    (void)ZormMakeLayout(p, &table);
    const int32_t layout[7] = {table.CodeStart, table.CodeLen, table.DataStart, table.DataLen,
                               table.BssStart, table.BssLen, table.StackLen};
    char reason[ZORM_REASON_BYTES];

    if (Json) {
        (void)std::printf(", \"fits\": %s, \"stack\": %lu", count == 0 ? "true" : "false",
                    static_cast<unsigned long>(p->StackLen));
        (void)std::printf(", \"mz\": {\"header_size\": %lu, \"image_length\": %lld, \"relocations\": %u, "
                    "\"entry\": \"%04X:%04X\"}",
                    static_cast<unsigned long>(p->HdrSize), p->ImageLen, p->Mz.Relocations, p->Mz.InitialCS,
                    p->Mz.InitialIP);
        if (known) {
            (void)std::printf(", \"info\": {\"code_paragraphs\": %u, \"data_length\": %lu, \"bss_end\": %u}",
                        p->CodeParas, static_cast<unsigned long>(p->DataLen), p->BssEnd);
            (void)std::printf(", \"layout\": {\"code\": {\"start\": %ld, \"length\": %ld}, "
                        "\"data\": {\"start\": %ld, \"length\": %ld}, ",
                        static_cast<long>(layout[0]), static_cast<long>(layout[1]),
                        static_cast<long>(layout[2]), static_cast<long>(layout[3]));
            (void)std::printf("\"bss\": {\"start\": %ld, \"length\": %ld}, \"stack\": {\"length\": %ld}}",
                        static_cast<long>(layout[4]), static_cast<long>(layout[5]),
                        static_cast<long>(layout[6]));
        }
        (void)std::printf(", \"budget\": {");
        bool first = true;
        PrintBudget("", "code", p->CodeLen, known, first);
        PrintBudget("", "memory", static_cast<long long>(p->DataLen) + p->BssLen + p->StackLen,
                    bssKnown, first);
        (void)std::printf("}, \"misfits\": [");
        for (int i = 0; i < count; i++) {
            (void)ZormReason(misfits[i], values[i], reason, sizeof reason);
            (void)std::printf("%s{\"message\": ", i == 0 ? "" : ", ");
            PutJsonString(ZormMessage(misfits[i]));
            (void)std::printf(", \"reason\": ");
            PutJsonString(reason);
            (void)std::printf("}");
        }
        (void)std::printf("]");
        return;
    }

    Field("Kind", "DOS program (MZ)");
    Field("Header size", "%lu bytes (%lu paragraphs)", static_cast<unsigned long>(p->HdrSize),
          static_cast<unsigned long>(p->HdrSize / 16));
    Field("Load image length", "%lld bytes", p->ImageLen);
    if (p->FileLen >= 0)
        Field("File length", "%lld bytes", p->FileLen);
    else
        Field("File length", "not measured: read only as far as needed");
    Field("Relocations", "%u", p->Mz.Relocations);
    Field("Entry point (CS:IP)", "%04X:%04X", p->Mz.InitialCS, p->Mz.InitialIP);
    if (known) {
        Field("Code length", "%lu bytes (%u paragraphs)", static_cast<unsigned long>(p->CodeLen),
              p->CodeParas);
        Field("Data length", "%lu bytes", static_cast<unsigned long>(p->DataLen));
        Field("End of uninitialised data", "%u", p->BssEnd);
    } else {
        Field("Code length", "%s", unknown);
        Field("Data length", "%s", unknown);
        Field("End of uninitialised data", "%s", unknown);
    }
    Field("Stack and gap", "%lu bytes", static_cast<unsigned long>(p->StackLen));
    if (known) {
        (void)std::printf("  Layout:\n");
        (void)std::printf("%20sSegment   Start(image offset)  Lenght\n", "");
        (void)std::printf("%19s--------------------------------------\n", "");
        (void)std::printf("%20sCODE       %8ld            %5ld\n", "", static_cast<long>(layout[0]),
                    static_cast<long>(layout[1]));
        (void)std::printf("%20sDATA       %8ld            %5ld\n", "", static_cast<long>(layout[2]),
                    static_cast<long>(layout[3]));
        (void)std::printf("%20sBSS        %8ld            %5ld\n", "", static_cast<long>(layout[4]),
                    static_cast<long>(layout[5]));
        (void)std::printf("%20sSTACK + GAP    ----            %5ld\n", "", static_cast<long>(layout[6]));
    } else {
        Field("Layout", "%s", unknown);
    }
    bool first = true;
    PrintBudget("Code budget", "", p->CodeLen, known, first);
    PrintBudget("Data + bss + stack budget", "",
                static_cast<long long>(p->DataLen) + p->BssLen + p->StackLen, bssKnown, first);
    if (count == 0) {
        Field("Fits", "yes");
        return;
    }
    Field("Fits", "no, %d misfit%s", count, count == 1 ? "" : "s");
    for (int i = 0; i < count; i++) {
        (void)ZormReason(misfits[i], values[i], reason, sizeof reason);
        (void)std::printf("    Error: %s\n      %s\n", ZormMessage(misfits[i]), reason);
    }
}

// Differences of a ZORM file from the conversion of PROGRAM, in the file's order.
const int MostDifferences = 9;
static char Differences[MostDifferences][ZORM_REASON_BYTES];
static int DifferenceCount;

// NOLINTNEXTLINE(cert-dcl50-cpp): C's variadic form, whose format the compiler checks
__attribute__((format(ZORMINFO_FORMAT, 1, 2))) static void Differs(const char *format, ...)
{
    if (DifferenceCount == MostDifferences)
        return;
    std::va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    (void)std::vsnprintf(Differences[DifferenceCount++], ZORM_REASON_BYTES, format, args);
    va_end(args);
}

// The first byte of a segment that differs from the expected one, reading the file from
// offset at. False when the file cannot be read.
static bool CompareSegment(Input *in, const char *segment, long long at, const unsigned char *expected,
                           long long len, char *problem, std::size_t size)
{
    static unsigned char chunk[0x10000];
    long long got = ReadInput(in, at, chunk, len, problem, size);
    if (got < 0)
        return false;
    for (long long i = 0; i < got; i++)
        if (chunk[i] != expected[i]) {
            Differs("%s byte at offset %lld (file byte %lld): %02X, expected %02X", segment, i, at + i,
                    chunk[i], expected[i]);
            break;
        }
    return true;
}

static bool Verify(Input *in, const unsigned char *header, char *problem, std::size_t size)
{
    DifferenceCount = 0;
    ZormFile have, want;
    (void)ZormReadHeader(&have, header, ZORM_HEADER_BYTES, -1);
    (void)ZormReadHeader(&want, ExpectedHeader, ZORM_HEADER_BYTES, -1);
    const uint32_t haveFields[6] = {have.Magic, have.Reserved, have.CodeLen, have.DataLen, have.BssLen, have.MemSize};
    const uint32_t wantFields[6] = {want.Magic, want.Reserved, want.CodeLen, want.DataLen, want.BssLen, want.MemSize};
    for (int i = 0; i < 6; i++)
        if (haveFields[i] != wantFields[i])
            Differs("%s (file byte %d): %lu, expected %lu", ZormFieldName(4 * i), 4 * i,
                    static_cast<unsigned long>(haveFields[i]), static_cast<unsigned long>(wantFields[i]));
    // The padding after each segment carries no information and is not compared.
    if (!CompareSegment(in, "code", ZORM_HEADER_BYTES, ExpectedCode, Expected.CodeLen, problem, size) ||
        !CompareSegment(in, "data", ZORM_HEADER_BYTES + static_cast<long long>(want.CodeLen), ExpectedData,
                        Expected.DataLen, problem, size))
        return false;
    long long length = InputLength(in, problem, size);
    if (length < 0)
        return false;
    long long expectedLength = ZormOutputLength(&Expected);
    if (length != expectedLength)
        Differs("length: %lld bytes, expected %lld", length, expectedLength);
    return true;
}

static void ReportVerified()
{
    Worse(DifferenceCount == 0 ? AllGood : SomeBad);
    if (Json) {
        (void)std::printf(", \"verified\": %s, \"differences\": [", DifferenceCount == 0 ? "true" : "false");
        for (int i = 0; i < DifferenceCount; i++) {
            (void)std::printf("%s", i == 0 ? "" : ", ");
            PutJsonString(Differences[i]);
        }
        (void)std::printf("]");
        return;
    }
    if (DifferenceCount == 0) {
        (void)std::printf("  %-35s", "Verified:");
        (void)std::printf("yes, as exe2zorm converts ");
        PutSafeName(stdout, VerifyName);
        (void)std::printf("\n");
        return;
    }
    Field("Verified", "no, %d difference%s from the conversion; the first:", DifferenceCount,
          DifferenceCount == 1 ? "" : "s");
    for (int i = 0; i < DifferenceCount; i++)
        (void)std::printf("    %s\n", Differences[i]);
}

// A segment's length and the file bytes it takes; an empty one takes none.
static void PlaceInFile(const char *name, uint32_t length, long long at)
{
    if (length == 0)
        Field(name, "0 bytes, none in the file");
    else
        Field(name, "%lu bytes, at file bytes %lld to %lld", static_cast<unsigned long>(length), at,
              at + length - 1);
}

static void ReportZorm(const ZormFile *z)
{
    ZormProblem problems[ZormProblemCount];
    int count = 0;
    for (ZormProblem pr = ZormNextProblem(z, ZormNoProblem); pr != ZormNoProblem;
         pr = ZormNextProblem(z, pr))
        problems[count++] = pr;
    Worse(count > 0 ? SomeBad : AllGood);
    long long stack = ZormFileStack(z);
    char text[ZORM_REASON_BYTES];
    long long dataAt = ZORM_HEADER_BYTES + static_cast<long long>(z->CodeLen);
    if (Json) {
        (void)std::printf(", \"consistent\": %s, \"header\": {\"magic\": %lu, \"reserved\": %lu, \"code\": %lu, "
                    "\"data\": %lu, \"bss\": %lu, \"memory\": %lu}, \"stack\": %lld, "
                    "\"code\": {\"offset\": 24, \"length\": %lu}, \"data\": {\"offset\": %lld, "
                    "\"length\": %lu}, \"length\": %lld, \"problems\": [",
                    count == 0 ? "true" : "false", static_cast<unsigned long>(z->Magic),
                    static_cast<unsigned long>(z->Reserved), static_cast<unsigned long>(z->CodeLen),
                    static_cast<unsigned long>(z->DataLen), static_cast<unsigned long>(z->BssLen),
                    static_cast<unsigned long>(z->MemSize), stack, static_cast<unsigned long>(z->CodeLen),
                    dataAt, static_cast<unsigned long>(z->DataLen), z->FileLen);
        for (int i = 0; i < count; i++) {
            (void)ZormProblemText(z, problems[i], text, sizeof text);
            (void)std::printf("%s", i == 0 ? "" : ", ");
            PutJsonString(text);
        }
        (void)std::printf("]");
        return;
    }
    Field("Kind", "ZORM executable");
    Field("Magic number", "0x%08lX", static_cast<unsigned long>(z->Magic));
    Field("Reserved", "%lu", static_cast<unsigned long>(z->Reserved));
    PlaceInFile("Code length", z->CodeLen, ZORM_HEADER_BYTES);
    PlaceInFile("Data length", z->DataLen, dataAt);
    Field("Bss length", "%lu bytes, in memory only", static_cast<unsigned long>(z->BssLen));
    Field("Memory size", "%lu bytes", static_cast<unsigned long>(z->MemSize));
    Field("Stack and gap (derived)", "%lld bytes: memory size less code, data and bss", stack);
    Field("File length", "%lld bytes", z->FileLen);
    if (count == 0) {
        Field("Consistent", "yes");
        return;
    }
    Field("Consistent", "no, %d problem%s", count, count == 1 ? "" : "s");
    for (int i = 0; i < count; i++) {
        (void)ZormProblemText(z, problems[i], text, sizeof text);
        (void)std::printf("    %s\n", text);
    }
}

// Says what the first bytes of a file that is neither are.
static void ReportOther(const char *name, const unsigned char *first, long long got, bool verified)
{
    char bytes[16] = "";
    for (long long i = 0; i < got && i < 4; i++) {
        std::size_t used = std::strlen(bytes);
        (void)std::snprintf(bytes + used, sizeof bytes - used, "%s%02X", i == 0 ? "" : " ", first[i]);
    }
    char problem[ZORM_REASON_BYTES];
    if (got == 0)
        (void)std::snprintf(problem, sizeof problem, "neither a DOS program nor a ZORM file: it is empty");
    else
        (void)std::snprintf(problem, sizeof problem,
                      "neither a DOS program nor a ZORM file: it begins with %s", bytes);
    StartFile(name, "other");
    if (Json) {
        (void)std::printf(", \"begins\": \"%s\"", bytes);
    } else {
        Field("Kind", "neither a DOS program (\"MZ\") nor a ZORM file (78 56 34 12)");
        Field("First bytes", "%s", got == 0 ? "none: the file is empty" : bytes);
    }
    // Verified, it is a ZORM file that differs from the conversion, beginning at its magic.
    if (verified) {
        ReportVerified();
        if (Json)
            (void)std::printf("}");
        return;
    }
    if (Json)
        (void)std::printf("}");
    Worse(Trouble);
    (void)std::fflush(stdout);
    (void)std::fprintf(stderr, "zorminfo: ");
    PutSafeName(stderr, name);
    (void)std::fprintf(stderr, ": %s\n", problem);
}

// A file that begins as a program; false, with a line in problem, when it cannot be read.
static bool ExamineProgram(Input *in, const char *name, const unsigned char *first, long long got,
                           char *problem, std::size_t size)
{
    if (got < ZORM_MZ_HEADER_BYTES) {
        long long v[4] = {got, 0, 0, 0};
        (void)ZormReason(ZormShortHeader, v, problem, size);
        return false;
    }
    ZormProgram p;
    if (!ReadProgram(in, &p, first, problem, size))
        return false;
    StartFile(name, "program");
    ReportProgram(&p);
    if (VerifyName != nullptr) {
        DifferenceCount = 0;
        Differs("a DOS program, not a ZORM file");
        ReportVerified();
    }
    if (Json)
        (void)std::printf("}");
    return true;
}

// A file that begins with the ZORM magic number; false, with a line in problem, when it
// cannot be read.
static bool ExamineZorm(Input *in, const char *name, const unsigned char *first, long long got,
                        char *problem, std::size_t size)
{
    if (got < ZORM_HEADER_BYTES) {
        (void)std::snprintf(problem, size, "the file has %lld bytes; a ZORM header needs 24", got);
        return false;
    }
    if (VerifyName != nullptr && !Verify(in, first, problem, size))
        return false;
    long long length = InputLength(in, problem, size);
    if (length < 0)
        return false;
    ZormFile z;
    (void)ZormReadHeader(&z, first, ZORM_HEADER_BYTES, length);
    StartFile(name, "zorm");
    ReportZorm(&z);
    if (VerifyName != nullptr)
        ReportVerified();
    if (Json)
        (void)std::printf("}");
    return true;
}

// A file of neither kind; with --verify, one with a header is compared all the same, and
// differs from its magic number on. False, with a line in problem, when it cannot be read.
static bool ExamineOther(Input *in, const char *name, const unsigned char *first, long long got,
                         char *problem, std::size_t size)
{
    bool verified = VerifyName != nullptr && got >= ZORM_HEADER_BYTES;
    if (verified && !Verify(in, first, problem, size))
        return false;
    ReportOther(name, first, got, verified);
    return true;
}

static void Examine(const char *name)
{
    char problem[ZORM_REASON_BYTES + 64];
    Input in;
    if (!OpenInput(&in, name, problem, sizeof problem)) {
        Unreadable(name, problem);
        return;
    }
    unsigned char first[ZORM_MZ_HEADER_BYTES];
    long long got = ReadInput(&in, 0, first, sizeof first, problem, sizeof problem);
    bool read = got >= 0;
    if (read && got >= 2 && first[0] == 'M' && first[1] == 'Z')
        read = ExamineProgram(&in, name, first, got, problem, sizeof problem);
    else if (read && got >= 4 && first[0] == 0x78 && first[1] == 0x56 && first[2] == 0x34 && first[3] == 0x12)
        read = ExamineZorm(&in, name, first, got, problem, sizeof problem);
    else if (read)
        read = ExamineOther(&in, name, first, got, problem, sizeof problem);
    if (!read)
        Unreadable(name, problem);
    CloseInput(&in);
}

// Reads PROGRAM and converts it in memory, as exe2zorm would. False after a line on
// standard error when it cannot be read or does not convert.
static bool PrepareVerify(const char *name)
{
    char problem[ZORM_REASON_BYTES + 64];
    Input in;
    unsigned char mz[ZORM_MZ_HEADER_BYTES];
    bool ok = OpenInput(&in, name, problem, sizeof problem);
    long long got = ok ? ReadInput(&in, 0, mz, sizeof mz, problem, sizeof problem) : -1;
    ok = got >= 0;
    if (ok && got < ZORM_MZ_HEADER_BYTES) {
        long long v[4] = {got, 0, 0, 0};
        (void)ZormReason(ZormShortHeader, v, problem, sizeof problem);
        ok = false;
    }
    ok = ok && ReadProgram(&in, &Expected, mz, problem, sizeof problem);
    long long v[4];
    ZormMisfit misfit = ok ? ZormNextMisfit(&Expected, ZormNoMisfit, v) : ZormNoMisfit;
    if (misfit != ZormNoMisfit) {
        char reason[ZORM_REASON_BYTES];
        (void)ZormReason(misfit, v, reason, sizeof reason);
        (void)std::snprintf(problem, sizeof problem, "exe2zorm does not convert it: %s (%s)",
                      ZormMessage(misfit), reason);
        ok = false;
    }
    ok = ok && ReadInput(&in, Expected.CodeStart, ExpectedCode, Expected.CodeLen, problem, sizeof problem) >= 0 &&
         ReadInput(&in, Expected.DataStart, ExpectedData, Expected.DataLen, problem, sizeof problem) >= 0;
    CloseInput(&in);
    if (!ok) {
        (void)std::fprintf(stderr, "zorminfo: ");
        PutSafeName(stderr, name);
        (void)std::fprintf(stderr, ": %s\n", problem);
        return false;
    }
    (void)ZormMakeHeader(&Expected, ExpectedHeader, sizeof ExpectedHeader);
    return true;
}

int main(int argc, char **argv)
{
    int files = 0;
    int stdinUses = 0;
    bool options = true;
    // First the options, wherever they stand; the FILEs are taken in a second pass.
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!options || arg[0] != '-' || arg[1] == '\0') {
            files++;
            stdinUses += std::strcmp(arg, "-") == 0;
        } else if (std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (std::strcmp(arg, "--help") == 0) {
            ShowHelp();
            return AllGood;
        } else if (std::strcmp(arg, "--version") == 0) {
            (void)std::printf("zorminfo %s\n", ZORMINFO_VERSION);
            return AllGood;
        } else if (std::strcmp(arg, "--json") == 0) {
            Json = true;
        } else if (std::strcmp(arg, "--verify") == 0 || std::strncmp(arg, "--verify=", 9) == 0) {
            if (arg[8] == '=') {
                VerifyName = arg + 9;
            } else if (i + 1 < argc) {
                VerifyName = argv[++i];
            } else {
                return UsageError("--verify needs a PROGRAM");
            }
            stdinUses += std::strcmp(VerifyName, "-") == 0;
        } else if (arg[1] == 's' || arg[1] == 'S') {
            // As exe2zorm reads -s#: a number in C notation, rounded up to 16.
            std::uint64_t size;
            if (!ReadDigits(arg + 2, &size))
                return UsageError(": not a number in C notation", arg);
            if (size > 0xFFFFFFF0)
                return UsageError(": larger than 0xFFFFFFF0, the largest stack and gap", arg);
            Stack = ZormRoundUp(static_cast<uint32_t>(size));
        } else {
            return UsageError(" is not an option", arg);
        }
    }
    if (files == 0)
        return UsageError("no FILE named");
    if (stdinUses > 1)
        return UsageError("standard input (-) named more than once");
    if (VerifyName != nullptr && !PrepareVerify(VerifyName))
        return Trouble;

    if (Json)
        (void)std::printf("{\"zorminfo\": 1, \"files\": [");
    options = true;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && std::strcmp(arg, "--verify") == 0) {
            i++;
        } else if (!options || arg[0] != '-' || arg[1] == '\0') {
            Examine(arg);
        }
    }
    if (Json)
        (void)std::printf("\n  ]}\n");
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        (void)std::fprintf(stderr, "zorminfo: cannot write the report\n");
        return Trouble;
    }
    return Status;
}
