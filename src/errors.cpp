// Failures: the fixed message of each on standard output, for callers that parse it, and a
// line on standard error that says which file and why.
#include <cstdarg>
#include <cstdlib>

#include "exe2zorm.h"
#include "host/hostfile.h"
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
    case RsnClose: Put("closing it"); break;
    case RsnTempLeft: Put("cannot remove its temporary %s", text); break;
    case RsnInUse: Put("in use by another program"); break;
    case RsnSwapped: Put("another file took its name while it was examined"); break;
    case RsnDirMoved: Put("its directory was moved or replaced while it was converted; nothing written"); break;
    case RsnNotUnicode: Put("not a valid Unicode name (a lone UTF-16 surrogate)"); break;
    case RsnNewStream: Put("an alternate data stream that does not exist; only an existing one is written"); break;
    case RsnNoFileForData: Put("the data stream of a file that does not exist; name the file itself to make it"); break;
    case RsnLocked: Put("locked by another program"); break;
    }
}

// The length of the UTF-8 character at text (at most left bytes), or 0 where no well-formed
// one of two or more bytes starts there.
static std::size_t Utf8Length(const char *text, std::size_t left)
{
    unsigned char c = static_cast<unsigned char>(text[0]);
    std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (len == 0 || len > left)
        return 0;
    // Well-formed only: no overlong form (E0 and F0 need a second byte from A0 and 90), no
    // surrogate (ED needs one below A0), nothing past U+10FFFF (F4 needs one below 90).
    unsigned char second = static_cast<unsigned char>(text[1]);
    unsigned char low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
    unsigned char high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    if (second < low || second > high)
        return 0;
    for (std::size_t i = 2; i < len; i++)
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80)
            return 0;
    return len;
}

// Whether the UTF-8 character at text, of len bytes, is one that acts on the terminal or
// on the order of what it shows: a C1 control, a line or paragraph separator, a
// bidirectional mark, embedding, override or isolate.
static Bool Hidden(const char *text, std::size_t len)
{
    unsigned char a = len >= 2 ? static_cast<unsigned char>(text[0]) : 0;
    unsigned char b = len >= 2 ? static_cast<unsigned char>(text[1]) : 0;
    unsigned char c = len >= 3 ? static_cast<unsigned char>(text[2]) : 0;
    if (len == 2)
        return ((a == 0xc2 && b <= 0x9f) || (a == 0xd8 && b == 0x9c)) ? True : False;  // U+0080 to U+009F, U+061C
    if (len != 3 || a != 0xe2)
        return False;
    if (b == 0x80)
        return ((c >= 0xa8 && c <= 0xae) || c == 0x8e || c == 0x8f) ? True : False;  // U+2028 to U+202E, U+200E, U+200F
    return (b == 0x81 && c >= 0xa6 && c <= 0xa9) ? True : False;  // U+2066 to U+2069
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
    // act on the terminal. Controls, C1 controls (U+0080 to U+009F in UTF-8, and 0x80 to
    // 0x9F as raw bytes, which an 8-bit terminal reads as controls, in ill-formed UTF-8 too),
    // the line and paragraph separators (U+2028, U+2029) and the controls that reorder text
    // on the screen (U+200E, U+200F, U+061C, U+202A to U+202E, U+2066 to U+2069) become "?".
    // Any other character of well-formed UTF-8 stays, and so does any other byte.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < LineLen; i++) {
        unsigned char c = static_cast<unsigned char>(Line[i]);
        std::size_t len = Utf8Length(Line + i, LineLen - i);
        if (c < 0x20 || c == 0x7f || (len == 0 && c >= 0x80 && c <= 0x9f) || Hidden(Line + i, len)) {
            Line[kept++] = '?';
            i += len > 1 ? len - 1 : 0;
            continue;
        }
        for (std::size_t j = 0; j < (len > 1 ? len : 1); j++)
            Line[kept++] = Line[i + j];
        i += len > 1 ? len - 1 : 0;
    }
    LineLen = kept;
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
