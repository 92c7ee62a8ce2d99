// What each host gives the output's policy (output.cpp), which is written once for every
// host: the questions only the system can answer and the steps only it can take. Each is
// answered by output_posix.cpp with signals_posix.cpp (and calls_linux.cpp for what only
// Linux has), and by output_windows.cpp with console_windows.cpp. Every one that fails
// says Why, unless it returns the system's error for the policy to report; the files and
// handles they work on are the host's own state.
#ifndef EXE2ZORM_HOST_H
#define EXE2ZORM_HOST_H

#include <cstdio>

#include "hostfile.h"

// Examining the output's name: what stands there.
enum Found {
    FoundRefused,    // a path that may not be followed, or leads nowhere; Why says which
    FoundNothing,    // a name with no file yet
    FoundFile,       // a file, as Old describes it
    FoundInPlace,    // a file that can only be written where it stands: a device by its
                     // name, an open file that a link of /proc names
    FoundOwnStream,  // our own standard output or error, written where they stand
};
// What the policy needs to know of a file that stands at the output's name.
struct OldFile {
    Bool directory;
    Bool socket;
    Bool regular;
    long long names;  // its hard links
    Bool pinned;      // no new file can take its name: a mount point, a file reached
                      // through a link that renaming would replace, one that may be
                      // written but not replaced
};
Found HostExamineOutput(const char *name, OldFile *old);
// The same name once more, after another conversion into it has taken it meanwhile.
Found HostExamineAgain(OldFile *old);
// The rules for directories where others may put names; False refuses, saying why.
Bool HostMayUseThere();
// Whether the old regular file may be written at all; False refuses, saying why.
Bool HostMayWrite();
// Whether a new file may take the old one's name (not: write it in place).
Bool HostMayReplace();
// Whether the old file is the input: 1 it is, 0 it is not, -1 it cannot be told (*error).
int HostIsInput(std::FILE *input, int *error);
// Opens the output where it stands: the old file itself, never through a link planted
// there since the examination, or the device, open file or stream that the name stands for.
// Null, saying why.
std::FILE *HostOpenInPlace();
// Lets go of what the examination holds (a directory, the old file).
void HostForgetOutput();

// The temporary beside the output, under a fresh name that nobody can predict; made
// exclusively, never through a link, and from the moment it exists an interruption removes
// it. 0, the system's error, or -1 where the name leads nowhere after all (Why says so).
int HostMakeTemp(Bool replacing);
// Whether error, from HostMakeTemp, means that the directory takes no new file.
Bool HostNoNewFileThere(int error);
// How an old output's attributes came over to the temporary that is to replace it.
enum Carried {
    CarriedAll,     // all of them
    CarriedNot,     // the system forbids the new file some: write the old one in place
    CarriedFailed,  // a fault of the system, or flags that forbid the write; Why says which
    CarriedStale,   // another file has taken the old one's name since it was examined
};
// Gives the temporary what the old file has and a new one would not (replacing), or what
// any new output has (not replacing).
Carried HostCarryOver(Bool replacing);
int HostStaleError();  // the error that says another file took the name again and again
// The temporary as a stream, or null, with the temporary gone, saying why.
std::FILE *HostTempStream();
// Everything written is on disk before the temporary takes the output's name: after a
// crash the name holds either the old file or the whole new one. A host that renames by
// name closes the stream here and sets *output to null.
Bool HostFinishTemp(std::FILE **output);
// The temporary takes the output's name, replacing an old file in one step; output (or
// null) is closed either way. 0, or the system's error; the temporary is still there then,
// for HostDropTemp.
int HostCommit(std::FILE *output);
// Closes output (or null) and removes the temporary; one that cannot be removed is named.
void HostDropTemp(std::FILE *output);

// An output written in place, as it is now.
struct OutputNow {
    Bool regular;
    long long size;
    long long allocated;  // bytes of storage it has; below its size where it has holes
};
// Another conversion into the same file written in place waits for this one, and this one
// for it: the file is locked for the rest of the run, where it is a regular file and the
// file system has locks. 0, or the system's error when the lock stays taken, for a
// moment at most.
int HostLockInPlace(std::FILE *output);
// 0, or the system's error.
int HostLookAtOpen(std::FILE *output, OutputNow *now);
Bool HostTimesRestorable();  // its time stamps can be set back, as by its owner
int HostSizeLimit(long long length);  // EFBIG's kind of error past the file-size limit
int HostRoomFor(std::FILE *output, long long length);  // seen without touching the file
// Room reserved, or where the file system takes no reservation, looked at as HostRoomFor does.
int HostReserve(std::FILE *output, long long length);
int HostCut(std::FILE *output, long long length);
void HostCutToWritten(std::FILE *output);
void HostPutTimesBack(std::FILE *output);
void HostGiveSetIdBitsBack(std::FILE *output);  // that the writes cleared, where we may

// Interruptions (fatal signals; Ctrl-C, Ctrl-Break, a closed console). Held, they wait
// until released; a pending one is let through in between.
void HostHoldInterruptions();
void HostReleaseInterruptions();
Bool HostInterruptionPending();
// What an interruption does to the output written in place: nothing has changed in it but
// its time stamps, which it puts back; or it cuts the file to what was written.
void HostRestoreTimesOnInterruption(std::FILE *output);
void HostCutOnInterruption(std::FILE *output);
void HostForgetOnInterruption();  // an interruption merely ends the run
// The commit: interruptions are held off for good from here, as the run has succeeded
// once the name is taken; a commit that fails lets them through again.
void HostCommitStarts();
void HostCommitFailed();

#endif
