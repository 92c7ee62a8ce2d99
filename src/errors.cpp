// Failures: the fixed message of each on standard output, for callers that parse it, and a
// line on standard error that says which file and why.
#include <cstdarg>
#include <cstdlib>

#include "exe2zorm.h"
#include "host/hostfile.h"
#include "shown/shown.h"
#include "zorm/messages.h"
#include "zorm/zorm.h"

// A reason at the wrong place, or with numbers of the wrong kind for its text, must not
// build: every reason has its case below (no default), and each text is checked against
// its arguments like a printf format.
#pragma GCC diagnostic error "-Wswitch"
#pragma GCC diagnostic error "-Wformat"

// The messages of a program's misfits are the library's own (zorm/messages.h), so that
// zorminfo says the same words.
static const char *const ErrorText[] = {
    "",
    "Can't open input file.",
    "Can't open output file.",
    "Can't seek in file.",
    ZORM_MESSAGE_READ,
    "Can't write to output file.",
    ZORM_MESSAGE_NOT_MZ,
    ZORM_MESSAGE_NOT_EXPORTABLE,
    ZORM_MESSAGE_RELOCATIONS,
    ZORM_MESSAGE_BAD_BLOCK,
    ZORM_MESSAGE_CODE_64KB,
    ZORM_MESSAGE_DATA_64KB,
    "Input and output are the same file.",
};

// Which file each failure concerns.
enum TFile { NoFile, InputFile, OutputFile };
static const TFile ErrorFile[] = {
    NoFile,     InputFile, OutputFile, InputFile, InputFile, OutputFile, InputFile,
    InputFile,  InputFile, InputFile,  InputFile, InputFile, OutputFile,
};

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

// The whole standard-error line is made here and written at once: a write that fails
// leaves no piece of it.
static char Line[NameSize + 1024];
static std::size_t LineLen;

// mingw-w64 names the kind of format its vsnprintf reads.
#ifdef __MINGW_PRINTF_FORMAT
#define PUT_FORMAT __MINGW_PRINTF_FORMAT
#else
#define PUT_FORMAT printf
#endif
// C's variadic form on purpose: it is the one whose format the compiler checks.
// NOLINTNEXTLINE(cert-dcl50-cpp)
__attribute__((format(PUT_FORMAT, 1, 2))) static void Put(const char *format, ...)
{
    if (LineLen >= sizeof Line)
        return;
    std::va_list args;
    va_start(args, format);
    // va_start has just set args up: clang-tidy 14's analyser loses track of that once it
    // has looked at another file in the same run.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    int len = std::vsnprintf(Line + LineLen, sizeof Line - LineLen, format, args);
    va_end(args);
    if (len > 0)
        LineLen += static_cast<std::size_t>(len) < sizeof Line - LineLen
                       ? static_cast<std::size_t>(len)
                       : sizeof Line - 1 - LineLen;
}

// A misfit of the input, with the values it was given.
static void PutFit(ZormMisfit misfit, const long long *v)
{
    char text[ZORM_REASON_BYTES];
    (void)ZormReason(misfit, v, text, sizeof text);
    Put("%s", text);
}

// The reason's words, each with the values it was given.
static void PutReason(const char *text, const long long *v)
{
    switch (Reason) {
    case RsnNone: break;
    // arguments
    case RsnNotOption: Put("'%s' is not an option; the only option is -s#", text); break;
    case RsnNotNumber: Put("'%s': not a number in C notation", text); break;
    case RsnStackTooLarge: Put("'%s': larger than 0xFFFFFFF0, the largest stack and gap", text); break;
    case RsnThirdName: Put("a third file name '%s'", text); break;
    case RsnNoInput: Put("no input file named"); break;
    case RsnNameTooLong: Put("a file name of %lld bytes; at most 4095", v[0]); break;
    case RsnNameLongWithExt:
        Put("a file name of %lld bytes, %lld with its default extension; at most 4095", v[0], v[1]);
        break;
    // the input
    case RsnOpenInput: Put("cannot open it"); break;
    case RsnInputCase: Put("%lld names in its directory match it when case is ignored", v[0]); break;
    case RsnSeekInput: Put("cannot position it at byte %lld", v[0]); break;
    case RsnReadInput: Put("cannot read it at byte %lld", v[0]); break;
    // The input's fitness, in the format library's words, which zorminfo shares.
    case RsnShortHeader: PutFit(ZormShortHeader, v); break;
    case RsnShortBlock: PutFit(ZormShortBlock, v); break;
    case RsnShortCode: PutFit(ZormShortCode, v); break;
    case RsnShortData: PutFit(ZormShortData, v); break;
    case RsnNotMz: PutFit(ZormNotMz, v); break;
    case RsnRelocations: PutFit(ZormRelocations, v); break;
    case RsnEntry: PutFit(ZormEntry, v); break;
    case RsnNoZorm: PutFit(ZormNoZorm, v); break;
    case RsnCode64kB: PutFit(ZormCode64kB, v); break;
    case RsnBssBeforeData: PutFit(ZormBssBeforeData, v); break;
    case RsnEmpty: PutFit(ZormEmpty, v); break;
    case RsnPastImage: PutFit(ZormPastImage, v); break;
    case RsnData64kB: PutFit(ZormData64kB, v); break;
    // the output
    case RsnSameFile: Put("the same file as the input"); break;
    case RsnCompare: Put("comparing it with the input"); break;
    case RsnDirectory: Put("a directory"); break;
    case RsnNoName: Put("an empty name"); break;
    case RsnNotWritable: Put("a file you may not write"); break;
    case RsnFifoNoReader: Put("a FIFO that no program reads"); break;
    case RsnSocket: Put("a socket"); break;
    case RsnWalk: Put("following its path"); break;
    case RsnDirStatus: Put("looking at the directory that holds it"); break;
    case RsnTooManyLinks: Put("more than 40 symbolic links on its path"); break;
    case RsnPathTooLong: Put("its path grows past 8191 bytes through its links"); break;
    case RsnSharedLink: Put("a link in a shared directory that belongs to another user (uid %lld)", v[0]); break;
    case RsnSharedFile: Put("a file of another user (uid %lld) in a shared directory", v[0]); break;
    case RsnSharedNames: Put("a file with %lld names in a shared directory", v[0]); break;
    case RsnOthersLink:
        Put("a link in a directory of another user (uid %lld) to what is not theirs (uid %lld)", v[0], v[1]);
        break;
    case RsnPlantedLink:
        Put("a link of another user (uid %lld) in a directory that others may write, to what is not theirs "
            "(uid %lld)",
            v[0], v[1]);
        break;
    case RsnNamedLink:
        Put("a link that others may have given its name, in a directory they may write, to outside that "
            "directory");
        break;
    case RsnOthersNames:
        Put("a file of uid %lld with %lld names in a directory of another user (uid %lld)", v[0], v[1], v[2]);
        break;
    case RsnOwnStreamClosed: Put("standard output or error, which is closed"); break;
    case RsnOwnStream: Put("comparing it with standard output and error"); break;
    case RsnImmutable: Put("an immutable or append-only file"); break;
    case RsnOpenOutput: Put("cannot open it for writing"); break;
    case RsnMakeTemp: Put("cannot create the temporary beside it"); break;
    case RsnCarryOwner: Put("giving the temporary the old file's owner and group"); break;
    case RsnCarryMode: Put("giving the temporary the old file's permission bits"); break;
    case RsnCarryAttrs: Put("giving the temporary the old file's extended attributes"); break;
    case RsnReadAttrs: Put("reading the old file's extended attributes"); break;
    case RsnReserve: Put("reserving %lld bytes for it", v[0]); break;
    case RsnWrite: Put("writing it"); break;
    case RsnFlush: Put("putting it on disk"); break;
    case RsnRename: Put("renaming the temporary over it"); break;
    case RsnCut: Put("cutting it to its length"); break;
    case RsnCutToWritten: Put("old bytes follow the new ones, for it cannot be cut to what was written"); break;
    case RsnClose: Put("closing it"); break;
    case RsnTempLeft: Put("cannot remove its temporary %s", text); break;
    case RsnInUse: Put("in use by another program"); break;
    case RsnSwapped: Put("another file took its name while it was examined"); break;
    case RsnDirMoved: Put("its directory was moved or replaced while it was converted; nothing written"); break;
    case RsnNotUnicode: Put("not a valid Unicode name (a lone UTF-16 surrogate)"); break;
    case RsnNewStream: Put("an alternate data stream that does not exist; only an existing one is written"); break;
    case RsnNoFileForData: Put("the data stream of a file that does not exist; name the file itself to make it"); break;
    case RsnLocked: Put("locked by another program"); break;
    case RsnFixedDir: Put("a new file in an immutable or append-only directory"); break;
    }
}

// "exe2zorm: ", what precedes the reason, the reason, the system's words if any, then out
// in one write.
static void PutWhy()
{
    PutReason(ReasonArg, ReasonValue);
    if (ReasonHasError)
        Put(": %s", HostErrorText(ReasonError));
    if (LineLen >= sizeof Line - 1)
        LineLen = sizeof Line - 2;  // a cut line still ends as a line
    // One line, whatever the names in it hold: a name with a line break in it could
    // otherwise forge a line of its own, and one with a terminal's control sequence could
    // act on the terminal (shown/shown.h).
    LineLen = KeepShown(Line, LineLen);
    Line[LineLen++] = '\n';
    (void)std::fwrite(Line, 1, LineLen, stderr);
    LineLen = 0;
}

void ShowWhy()
{
    if (Reason == RsnNone)
        return;
    (void)std::fflush(stdout);  // after the usage text where both streams meet
    Put("exe2zorm: ");
    PutWhy();
}

// A line about the output that a failure leaves behind (a temporary that could not be
// removed) follows the failure's own line: until that is out, it waits here.
static TReason NoteReason = RsnNone;
static const char *NoteText = "";
static int NoteError;
static Bool FailureShown = False;

static void PutNote()
{
    // The reason of the failure being reported stays as it was.
    TReason pending = Reason;
    const char *pendingArg = ReasonArg;
    const long long pendingValue[4] = {ReasonValue[0], ReasonValue[1], ReasonValue[2], ReasonValue[3]};
    Bool pendingHasError = ReasonHasError;
    int pendingError = ReasonError;
    WhyError(NoteReason, NoteError);
    ReasonArg = NoteText;
    NoteReason = RsnNone;
    char name[NameSize];
    HostName(OutFName, name);
    Put("exe2zorm: %s: ", name);
    PutWhy();
    Reason = pending;
    ReasonArg = pendingArg;
    for (int i = 0; i < 4; i++)
        ReasonValue[i] = pendingValue[i];
    ReasonHasError = pendingHasError;
    ReasonError = pendingError;
}

void TellAboutOutput(TReason reason, const char *text, int error)
{
    NoteReason = reason;
    NoteText = text;
    NoteError = error;
    // Out at once where no failure is being reported, or where its line is out already.
    if (Reason == RsnNone || FailureShown)
        PutNote();
}

void Error(TError err)
{
    std::printf("Error: %s\n\n", ErrorText[err]);
    (void)std::fflush(stdout);  // the two lines in order where both streams meet
    char name[NameSize];
    HostName(ErrorFile[err] == InputFile ? InFName : OutFName, name);
    Put("exe2zorm: %s: ", name);
    if (Reason == RsnNone) {
        Put("%s\n", ErrorText[err]);
        (void)std::fwrite(Line, 1, LineLen, stderr);
        LineLen = 0;
    } else {
        PutWhy();
    }
    FailureShown = True;
    if (NoteReason != RsnNone)
        PutNote();
    CloseFiles(False);
    std::exit(1);
}
