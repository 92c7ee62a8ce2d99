// Failures: the fixed message of each on standard output, for callers that parse it, and a
// line on standard error that says which file and why.
#include <cstdlib>

#include "exe2zorm.h"
#include "host/hostfile.h"

static const char *const ErrorText[] = {
    "",
    "Can't open input file.",
    "Can't open output file.",
    "Can't seek in file.",
    "Can't read input file.",
    "Can't write to output file.",
    "Input file is not a DOS EXE-file.",
    "Input file is not exportable to ZORM.",
    "Program uses far or huge pointers or functions.",
    "Bad ZORM information block.",
    "Text segment exceeds 64kB.",
    "Data + stack segment exceed 64kB.",
    "Input and output are the same file.",
};

// Which file each failure concerns.
enum TFile { NoFile, InputFile, OutputFile };
static const TFile ErrorFile[] = {
    NoFile,     InputFile, OutputFile, InputFile, InputFile, OutputFile, InputFile,
    InputFile,  InputFile, InputFile,  InputFile, InputFile, OutputFile,
};

// The reasons, each a format over the reason's text and its four numbers (long long), in
// that order: "%.0s" skips the text where a reason shows none. An error of the system
// follows a reason that has one, after ": ".
static const char *const ReasonText[] = {
    "%.0s",
    // arguments
    "'%s' is not an option; the only option is -s#",
    "'%s': not a number in C notation",
    "'%s': larger than 0xFFFFFFF0, the largest stack and gap",
    "a third file name '%s'",
    "%.0sno input file named",
    "%.0sa file name of %lld characters; at most 4095",
    "%.0sa file name of %lld characters, %lld with its default extension; at most 4095",
    // the input
    "%.0scannot open it",
    "%.0s%lld names in its directory match it when case is ignored",
    "%.0scannot position it at byte %lld",
    "%.0scannot read it at byte %lld",
    "%.0sthe file has %lld bytes; an MZ header needs 28",
    "%.0sthe information block at byte %lld needs 14 bytes; the file has %lld",
    "%.0sthe code ends at byte %lld of a %lld-byte file",
    "%.0sthe data ends at byte %lld of a %lld-byte file",
    "%.0sit begins with the bytes %02llX %02llX, not \"MZ\"",
    "%.0s%lld relocations; a program linked with the ZORM start-up code has exactly 1",
    "%.0sentry point %04llX:%04llX; it must be 0000:0000",
    "%.0sno \"ZORM\" at image offset 4",
    "%.0scode of %lld bytes (%lld paragraphs); at most 65535",
    "%.0suninitialised data ends at byte %lld, inside the %lld bytes of initialised data",
    "%.0scode and data both empty",
    "%.0sinitialised data ends %lld bytes past the load image (image %lld bytes, code %lld, data %lld)",
    "%.0sdata %lld + uninitialised data %lld + stack and gap %lld = %lld bytes; at most 65535",
    // the output
    "%.0sthe same file as the input",
    "%.0scomparing it with the input",
    "%.0sa directory",
    "%.0sa file you may not write",
    "%.0sa FIFO that no program reads",
    "%.0sfollowing its path",
    "%.0smore than 40 symbolic links on its path",
    "%.0sits path grows past 8191 bytes through its links",
    "%.0sa link in a shared directory that belongs to another user (uid %lld)",
    "%.0sa file of another user (uid %lld) in a shared directory",
    "%.0sa file with %lld names in a shared directory",
    "%.0san immutable or append-only file",
    "%.0scannot open it for writing",
    "%.0scannot create the temporary beside it",
    "%.0sgiving the temporary the old file's owner and group",
    "%.0sgiving the temporary the old file's permission bits",
    "%.0sgiving the temporary the old file's extended attributes",
    "%.0sreading the old file's extended attributes",
    "%.0sreserving %lld bytes for it",
    "%.0swriting it",
    "%.0sputting it on disk",
    "%.0srenaming the temporary over it",
    "%.0scutting it to its length",
    "%.0sclosing it",
    "%.0sin use by another program",
};

static_assert(sizeof ReasonText / sizeof *ReasonText == RsnInUse + 1, "a text for every reason");

static TReason Reason = RsnNone;
static const char *ReasonArg = "";
static long long ReasonValue[4];
static Bool ReasonHasError = False;
static int ReasonError;

void Why(TReason reason, long long a, long long b, long long c, long long d)
{
    Reason = reason;
    ReasonArg = "";
    ReasonValue[0] = a;
    ReasonValue[1] = b;
    ReasonValue[2] = c;
    ReasonValue[3] = d;
    ReasonHasError = False;
}

void WhyText(TReason reason, const char *text)
{
    Why(reason);
    ReasonArg = text;
}

void WhyError(TReason reason, int error, long long a)
{
    Why(reason, a);
    ReasonHasError = True;
    ReasonError = error;
}

// The reason, after what precedes it on the line.
static void PrintReason()
{
    (void)std::fprintf(stderr, ReasonText[Reason], ReasonArg, ReasonValue[0], ReasonValue[1],
                       ReasonValue[2], ReasonValue[3]);
    if (ReasonHasError)
        (void)std::fprintf(stderr, ": %s", HostErrorText(ReasonError));
    (void)std::fputc('\n', stderr);
}

void ShowWhy()
{
    if (Reason == RsnNone)
        return;
    (void)std::fflush(stdout);  // after the usage text where both streams meet
    (void)std::fputs("exe2zorm: ", stderr);
    PrintReason();
}

void Error(TError err)
{
    std::printf("Error: %s\n\n", ErrorText[err]);
    (void)std::fflush(stdout);  // the two lines in order where both streams meet
    char name[NameSize];
    HostName(ErrorFile[err] == InputFile ? InFName : OutFName, name);
    (void)std::fprintf(stderr, "exe2zorm: %s: ", name);
    if (Reason == RsnNone)
        (void)std::fprintf(stderr, "%s\n", ErrorText[err]);
    else
        PrintReason();
    CloseFiles(False);
    std::exit(1);
}
