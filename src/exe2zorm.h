// Types, conversion state and helpers shared by every step of a conversion.
#ifndef EXE2ZORM_EXE2ZORM_H
#define EXE2ZORM_EXE2ZORM_H

#include <cstdint>
#include <cstdio>

typedef std::uint8_t Byte;
typedef std::uint16_t Word;
typedef std::uint32_t DWord;  // layout values: sizes and file offsets, wrapping arithmetic
typedef DWord *PDWord;

enum Bool { False = 0, True = 1 };

// Every way a conversion can fail; Error prints the matching message.
enum TError {
    ErrOK,
    ErrOpenFIn,
    ErrOpenFOut,
    ErrSeekF,
    ErrReadF,
    ErrWriteF,
    ErrNotDosExe,
    ErrNotZorm,
    ErrFarPointers,
    ErrBadInfo,
    ErrCode64kB,
    ErrData64kB,
    ErrSameFile
};

// Why a conversion fails, or why the arguments do not fit: the line that Error (or, for the
// arguments, ShowWhy) writes on standard error, after the fixed message on standard output.
// The layer that meets the failure says what happened with Why, WhyText or WhyError just
// before it calls Error; errors.cpp holds the text of each reason.
enum TReason {
    RsnNone,
    // arguments
    RsnNotOption,     // text: the argument
    RsnNotNumber,     // text: the argument
    RsnStackTooLarge, // text: the argument
    RsnThirdName,     // text: the name
    RsnNoInput,
    RsnNameTooLong,   // a: its length
    RsnNameLongWithExt, // a: its length, b: its length with its default extension
    // the input
    RsnOpenInput,     // error
    RsnInputCase,     // a: how many names match
    RsnSeekInput,     // error; a: the offset
    RsnReadInput,     // error; a: the offset
    RsnShortHeader,   // a: the file's length
    RsnShortBlock,    // a: the block's offset, b: the file's length
    RsnShortCode,     // a: where the code ends, b: the file's length
    RsnShortData,     // a: where the data ends, b: the file's length
    RsnNotMz,         // a, b: the first two bytes
    RsnRelocations,   // a: the count
    RsnEntry,         // a: CS, b: IP
    RsnNoZorm,
    RsnCode64kB,      // a: bytes, b: paragraphs
    RsnBssBeforeData, // a: end of the uninitialised data, b: the data's length
    RsnEmpty,
    RsnPastImage,     // a: bytes past, b: image, c: code, d: data
    RsnData64kB,      // a: data, b: uninitialised data, c: stack and gap, d: the sum
    // the output
    RsnSameFile,
    RsnCompare,       // error
    RsnDirectory,     // the input too
    RsnNoName,
    RsnNotWritable,
    RsnFifoNoReader,
    RsnSocket,
    RsnWalk,          // error: the system's word on a step of the output's path
    RsnDirStatus,     // error
    RsnTooManyLinks,
    RsnPathTooLong,
    RsnSharedLink,    // a: the link's owner
    RsnSharedFile,    // a: the file's owner
    RsnSharedNames,   // a: how many names
    RsnOthersLink,    // a: the directory's owner, b: the owner of what the link leads to
    RsnPlantedLink,   // a: the link's owner, b: the owner of what the link leads to
    RsnOthersNames,   // a: the file's owner, b: how many names, c: the directory's owner
    RsnOwnStreamClosed,
    RsnOwnStream,     // error
    RsnImmutable,
    RsnOpenOutput,    // error
    RsnMakeTemp,      // error
    RsnCarryOwner,    // error
    RsnCarryMode,     // error
    RsnCarryAttrs,    // error
    RsnReadAttrs,     // error
    RsnReserve,       // error; a: bytes
    RsnWrite,         // error
    RsnFlush,         // error
    RsnRename,        // error
    RsnCut,           // error
    RsnCutToWritten,  // error; a note: the new bytes written in place are followed by old ones
    RsnClose,         // error
    RsnTempLeft,      // error; text: the temporary's name
    RsnInUse,         // held open by a program that shares it with no replacement
    RsnSwapped,       // another file took its name between its examination and its opening
    RsnNotUnicode,    // a name with a lone UTF-16 surrogate (Windows)
    RsnNewStream,     // an alternate data stream that is not there yet (Windows)
    RsnNoFileForData, // NAME::$DATA where the file NAME is not there (Windows)
    RsnLocked,        // locked by another program, a reader's lock included
    RsnNamedLink,     // a link at the output's name that others may have named so
    RsnFixedDir,      // a new name in a directory whose names may not change (append-only)
    RsnDirMoved       // its directory's path leads elsewhere since it was examined (Windows)
};

const Word NameSize = 4096;     // a file name with its terminating NUL
const Word BufferSize = 16384;  // the transfer buffer, and the largest chunk copied at once

// The conversion state: one instance for the whole run.
extern char InFName[NameSize];   // input name as the command line made it
extern char OutFName[NameSize];  // output name as the command line made it
extern std::FILE *FInput;        // input, open for binary reading, or null
extern std::FILE *FOutput;       // output, open for binary writing, or null
extern DWord HdrSize;            // MZ header size = file offset of the load image
extern DWord CodeStart;          // file offset of the code in the input
extern DWord CodeLen;            // code length, a multiple of 16
extern DWord DataStart;          // file offset of the initialised data in the input
extern DWord DataLen;            // initialised data length
extern DWord BssLen;             // uninitialised data length
extern DWord StackLen;           // stack plus gap of the converted program, 4096 unless -s
extern Byte Buffer[BufferSize];  // header fields under examination, then each copied chunk

DWord roundUp(DWord size);  // next multiple of 16; wraps to 0 above 0xFFFFFFF0
Word GetWord(Word i);       // little-endian fields of Buffer
DWord GetDWord(Word i);
void SetDWord(Word i, DWord d);
Bool TestText(Word pos, const char *text);  // text's characters, without its NUL, at Buffer[pos]

void ReadBlock(DWord pos, Word len);  // len bytes from input offset pos into Buffer[0..]
long long InputLength();  // the input's length in bytes, after a short read; -1 if unknown
void OpenFiles(const char *in, const char *out);
// Writing the output starts: the input holds every byte to be copied, and an old output
// written in place has room for the new one; it loses its bytes only now.
void StartOutput();
// Closes both files. The output is kept only after a complete conversion; dropped, it leaves
// its final name as it was before the run. False when keeping it failed.
Bool CloseFiles(Bool keepOutput);
// The numbers are long long, whatever the host's long: a stack value and the sums it enters
// exceed 32 bits. The texts read them with %lld.
void Why(TReason reason, long long a = 0, long long b = 0, long long c = 0, long long d = 0);
void WhyText(TReason reason, const char *text);  // a piece of the arguments in the reason
// An error of the system, as the host numbers it (HostLastError gives the latest).
void WhyError(TReason reason, int error, long long a = 0);
// A line about the output on standard error, such as a temporary that could not be
// removed, leaving the reason of the failure being reported as it was: after that
// failure's own line, or at once where none is pending.
void TellAboutOutput(TReason reason, const char *text, int error);
void ShowWhy();  // why the arguments do not fit, on standard error; nothing when help was asked for
[[noreturn]] void Error(TError err);

#endif
