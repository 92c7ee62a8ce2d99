// The primitives each host gives the output's policy (output.cpp, whose own entry points are
// in output.h): the questions only the system can answer and the steps only it can take.
// The policy is written once for every host, with no conditional; each host answers here:
//   POSIX:   output_posix.cpp (examining, the temporary, opening a file in place),
//            in_place_posix.cpp (writing in place), walk_posix.cpp (the walk of the
//            output's path and the rules for its last file), groups_posix.cpp (whether a
//            group is one's own alone), attributes_posix.cpp (what a replacement
//            carries), signals_posix.cpp (the interruptions: fatal signals),
//            calls_linux.cpp (what only Linux has, and what elsewhere stands in for it);
//   Windows: examine_windows.cpp (examining the output's name, the old file held),
//            temp_windows.cpp (the temporary and the commit), attributes_windows.cpp
//            (what a replacement carries, and what keeps a file in place),
//            in_place_windows.cpp (writing in place), names_windows.cpp (names as the
//            system takes them), decide_windows.cpp (the decisions over what the system
//            returns), console_windows.cpp (the interruptions: Ctrl-C, Ctrl-Break, a
//            closed console).
// What names reach the system, on each host:
//   POSIX:   the walk hands the kernel no path of more than one component; each directory
//            on the way is held as a descriptor, and everything after is relative to it.
//   Windows: no path longer than a single name is looked up after the examination. The
//            directory that holds the output is held from then on; the temporary is made,
//            and renamed, relative to its handle, which is that directory whatever its
//            path leads to since. An old file is written in place through the handle the
//            examination opened, and the volume's free space is asked through it too; a
//            device by its \\.\ name is opened again by that name. Where the system
//            renames nothing relative to a handle (wine), the full path is used only once
//            the directory it names is seen to be the one held (its volume serial and file
//            ID).
// The files, handles, streams and names they work on are the host's own state: a primitive
// may rely on what an earlier one of the same run found or made, as each says below.
// Every one that fails says Why, unless it returns the system's error (0 for none) for the
// policy to report with a reason of its own.
//
// The order of a run:
//   1. HostExamineOutput (HostExamineAgain where the file seen has no name left), then for
//      FoundFile HostMayUseThere, and HostMayWrite for a regular file with one name, each
//      only while the earlier ones passed. HostIsInput, for any old output.
//   2. A new file or a replacement: with interruptions held, HostMakeTemp under a fresh
//      name (HostUnpredictableBytes, HostNameLetters) until one is not taken (HostNameTaken);
//      HostCarryOver (HostExamineAgain and HostCarryOver again while CarriedStale, five
//      times at most), HostTempStream.
//      Anything else: HostOpenInPlace.
//   3. In place, before the first byte changes: HostTryLock (HostPause between tries),
//      HostLookAtOpen, then for a regular file HostSizeLimit, HostTimesRestorable,
//      HostRoomFor or HostReserve, HostCut, with the interruptions held and told what to
//      do (HostRestoreTimesOnInterruption, then HostCutOnInterruption).
//   4. The end. A temporary: HostFinishTemp, HostHoldInterruptionsForGood, HostCommit (on
//      failure HostLetInterruptionsThrough); HostDropTemp whenever it is not committed.
//      In place: HostGiveSetIdBitsBack once all is written; HostCutToWritten on failure.
//      Always HostForgetOutput last, and wherever the policy gives up on the way.
#ifndef EXE2ZORM_HOST_H
#define EXE2ZORM_HOST_H

#include <cstdio>

#include "hostfile.h"

// 1. Examining the output's name: what stands there.
enum Found {
    FoundRefused,    // a path that may not be followed, or leads nowhere; Why says which
    FoundNothing,    // a name with no file yet
    FoundFile,       // a file, as OldFile describes it
    FoundInPlace,    // a file that can only be written where it stands: a device by its
                     // name, an open file that a link of /proc names
    FoundOwnStream,  // our own standard output or error, written where they stand
};
// What the policy needs to know of a file that stands at the output's name.
struct OldFile {
    Bool directory;
    Bool socket;
    Bool regular;
    long long names;  // its hard links; 0 when another file has just taken its name
    Bool pinned;      // no new file may take its name, so it is written in place: a file
                      // mounted over its name, a file of another user's in a sticky
                      // directory, on Windows a file reached through a link or a mount
                      // point, or one that may be written but not deleted
};
// Walks name to the directory that holds the output and looks at what stands there; the
// host keeps both (the directory held open) until HostForgetOutput.
Found HostExamineOutput(const char *name, OldFile *old);
// The same name in the same directory once more, after another file has taken it meanwhile.
Found HostExamineAgain(OldFile *old);
// For the file examined: the rules for directories where others may put names. False
// refuses, saying why.
Bool HostMayUseThere();
// For the file examined, after HostMayUseThere: whether that regular file may be written at
// all; one that could never be written is not replaced either. False refuses, saying why.
Bool HostMayWrite();
// Whether the old file examined is the input: 1 it is, 0 it is not, -1 it cannot be told
// (*error).
int HostIsInput(std::FILE *input, int *error);
// Opens the output where it stands: the old file examined itself, never through a link
// planted there since, nor another file that has taken its name (refused, saying so); or the
// device, open file or stream that the name stands for. Null, saying why.
std::FILE *HostOpenInPlace();
// Lets go of what the examination holds (the directory, the old file). Last in every run.
void HostForgetOutput();

// 2. The temporary beside the output, in the directory examined. Its name is the policy's
// (FreshTempName): ".exe2zorm-" and twelve letters that nobody can predict, from the
// host's bytes and among the letters its names tell apart.
const std::size_t TempNameSize = sizeof ".exe2zorm-XXXXXXXXXXXX";  // with its NUL
// count bytes (TempNameSize at most) that nobody can predict. 0, or the system's error.
int HostUnpredictableBytes(unsigned char *bytes, std::size_t count);
// The letters of a temporary's name: those that the system's names tell apart.
const char *HostNameLetters();
// One try at making the temporary under name, which the host keeps, with interruptions
// held: exclusively, never through a link, and from the moment it exists an interruption
// removes it. 0, the system's error, or -1 where the name leads nowhere after all (Why
// says so).
int HostMakeTemp(const char *name, Bool replacing);
// Whether error, from HostMakeTemp, means that another file has the name: another try.
Bool HostNameTaken(int error);
// Whether error, from HostMakeTemp, means that the directory takes no new file.
Bool HostNoNewFileThere(int error);
// What the policy gives the hosts: a fresh name of the temporary's kind, for a host that
// needs another (Windows' backup of an old file that it can only replace by name). 0, or
// the system's error.
int FreshTempName(char *name);
// How an old output's attributes came over to the temporary that is to replace it.
enum Carried {
    CarriedAll,     // all of them
    CarriedNot,     // the system forbids the new file some: write the old one in place
    CarriedFailed,  // a fault of the system, or flags that forbid the write; Why says which
    CarriedStale,   // another file has taken the old one's name since it was examined
};
// After HostMakeTemp: gives the temporary what the old file examined has and a new one would
// not (replacing), or what any new output has (not replacing). Until HostFinishTemp nobody
// but the caller and the old file's owner may write it.
Carried HostCarryOver(Bool replacing);
// After HostCarryOver: the temporary as a stream, which the host keeps; or null, with the
// temporary gone, saying why.
std::FILE *HostTempStream();
// After the last write to the stream: the temporary gets the rest of the old file's mode,
// and everything written is on disk before it takes the output's name, so that after a
// crash the name holds either the old file or the whole new one. False, saying why.
Bool HostFinishTemp();
// After HostFinishTemp: the temporary takes the output's name, replacing an old file in one
// step; its stream is closed either way. 0, the system's error, or -1 where Why says what
// stopped it; the temporary may still be there then, for HostDropTemp.
int HostCommit();
// Closes the temporary's stream, if any, and removes it; one that cannot be removed, and is
// still there, is named after the failure's own line.
void HostDropTemp();

// 3. An output written in place, as HostLookAtOpen found it.
struct OutputNow {
    Bool regular;
    long long size;
    long long allocated;  // bytes of its data that certainly have storage: its size where it
                          // certainly has no holes, less (0 where that cannot be told)
};
// One try at locking the file written in place for the rest of the run, where it is a
// regular file and the file system has locks: 0 when it is locked or needs no lock, or the
// system's error that says another program holds a lock on it (a reader's counts too).
int HostTryLock(std::FILE *output);
void HostPause(int milliseconds);  // before the next try
// Looks at the open file; what the primitives below rely on. 0, or the system's error.
int HostLookAtOpen(std::FILE *output, OutputNow *now);
Bool HostTimesRestorable();  // its time stamps can be set back, as by its owner
int HostSizeLimit(long long length);  // EFBIG's kind of error past the file-size limit
// Whether the file system has room for a whole file of length bytes and whatever it may
// take besides, seen without touching the file. 0, or the system's error for a full disk.
int HostRoomFor(std::FILE *output, long long length);
// Room looked at as HostRoomFor does, then reserved for length bytes without changing the
// file's length (its time stamps may move) where the file system takes a reservation.
int HostReserve(std::FILE *output, long long length);
int HostCut(std::FILE *output, long long length);  // to length bytes; 0, or the system's error
int HostCutToWritten(std::FILE *output);  // to where writing stopped; 0, or the system's error
// A file written in place to its whole length, its writes flushed and on disk as a
// replacement's are before it takes the name: 0, or the system's error.
int HostFlushInPlace(std::FILE *output);
void HostPutTimesBack(std::FILE *output);  // to what HostLookAtOpen saw
// Set-ID bits that the writes cleared, given back after the last one where the file is the
// caller's own and neither its group nor others may write it.
void HostGiveSetIdBitsBack(std::FILE *output);

// Interruptions (fatal signals; Ctrl-C, Ctrl-Break, a closed console). Held, they wait until
// released; a pending one is let through in between. The host's handler is in place from the
// first hold on (on Windows from the start, with the standard streams).
void HostHoldInterruptions();
void HostReleaseInterruptions();
Bool HostInterruptionPending();
// What an interruption does to the output written in place, after HostLookAtOpen: nothing
// has changed in it but its time stamps, which it puts back; or it cuts the file to what was
// written. HostForgetOnInterruption: an interruption merely ends the run again.
void HostRestoreTimesOnInterruption(std::FILE *output);
void HostCutOnInterruption(std::FILE *output);
void HostForgetOnInterruption();
// Held off for good, from the commit on, as the run has succeeded once the name is taken;
// a commit that fails lets them through again.
void HostHoldInterruptionsForGood();
void HostLetInterruptionsThrough();

#endif
