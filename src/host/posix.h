// What the POSIX host files share: opening a stream by name, our standard streams, the walk
// of the output's path and the rules for its last file, carrying an old output's
// attributes over, the calls that are Linux's alone, and the temporary that a fatal signal
// is to remove.
#ifndef EXE2ZORM_HOST_POSIX_H
#define EXE2ZORM_HOST_POSIX_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "host.h"

const std::size_t NameMax = 255;  // the longest name of a directory entry

#ifdef O_PATH
const int DirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no permission to read the directory
#else
const int DirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens dir/name (dir may be AT_FDCWD) with flags as a stream in mode, never waiting for a
// FIFO's other end and never as a directory. Null on failure, with errno EEXIST when the
// name exists but is of no use.
std::FILE *OpenStreamAt(int dir, const char *name, int flags, const char *mode);

// Whether standard descriptor fd was closed by whoever started us, and holds only what
// HostPrepareStreams put there (streams_posix.cpp).
Bool StreamClosedByCaller(int fd);

// The status of dir/name itself, never of what a link there leads to, and whether a file
// system is mounted on it (a file bind-mounted over another, as containers do), which no
// rename can replace.
int StatAt(int dir, const char *name, struct stat *st, Bool *mounted);

// Where the walk of the output's path ends.
enum WalkEnd {
    WalkRefused,    // a link that may not be followed, or a path that leads nowhere; Why says which
    WalkNoFile,     // dir/last, a name with no file yet
    WalkFile,       // dir/last, not a link, of status st
    WalkOwnStream,  // a link of /proc to our own standard output or error, stream
    WalkProcLink,   // dir/last, a link of /proc to another open file, of status st
};
// Walks name, from the working directory or from "/", to the directory that holds the
// output (*dir: AT_FDCWD, or a descriptor for the caller to close) and its name there (last,
// NameMax + 1 bytes). Every symbolic link on the way, directories' and the last one's, is
// followed only if it may be; a link of /proc is never followed by its text.
WalkEnd WalkOutput(const char *name, int *dir, char *last, struct stat *st, Bool *mounted,
                   int *stream);
// The rules of the links that the last walk followed, for what is found at its end once
// more (a file of status st in dir, or no file): WalkRefused, saying why, or end.
WalkEnd WalkGuarded(WalkEnd end, int dir, const struct stat *st);
// At the end of the walk, the rules for the file of status file that it found in a
// directory of status dirStatus, for our effective user me: where others may put names or
// have made them, whether it may be used at all (HostMayUseThere; False refuses, saying
// why), and whether a new file may take its name rather than write it in place.
int DirStatus(int dir, struct stat *st);  // of a directory held by the walk, or AT_FDCWD
Bool LastFileMayBeUsed(const struct stat *dirStatus, const struct stat *file, uid_t me);
Bool MayReplaceThere(const struct stat *dirStatus, const struct stat *file, uid_t me);
// Whether group is the private group of user me, as /etc/passwd and /etc/group say
// (groups_posix.cpp).
Bool PrivateGroup(gid_t group, uid_t me);

// The permission bits of the old file that a temporary replacing it has until its last
// write: none that lets its group or others write it, or sets an ID.
const mode_t TempModeBits = 01755;
// Gives the temporary temp what the old file dir/name, of status old, has and a new file
// would not: its owner and group, its extended attributes and its permission bits, those
// of TempModeBits: the rest are given after the last write, which would clear set-ID bits,
// and which nobody but the caller and the file's owner may make.
Carried CarryOver(int temp, int dir, const char *name, const struct stat *old);

// Calls that are Linux's alone (calls_linux.cpp), each with what another POSIX system does
// without them.
// Whether dir/name (or what it leads to, with follow) is immutable or append-only, seen
// without opening it (statx).
Bool WriteForbiddenByName(int dir, const char *name, Bool follow = False);
// The status of the directory held as dir (AT_FDCWD: the working directory), as DirStatus
// gives it, and whether it is immutable or append-only, so that no name in it may be
// removed or replaced, in one call (statx). -1 with errno.
int DirStatusAndFlags(int dir, struct stat *st, Bool *namesFixed);
// Whether the file open as fd is immutable or append-only (FS_IOC_GETFLAGS).
Bool WriteForbidden(int fd);
// The whole of the file open as fd locked for writing, by this open file alone (an open
// file description's lock, F_OFD_SETLK; elsewhere the process's own lock): 0, EWOULDBLOCK
// where another holds a lock on it, or the system's error. Released as the file is closed.
int LockWhole(int fd);
// Whether the file open as fd lies on a file system that copies a file up, under another
// identity, when it is opened to write (overlayfs). Elsewhere none does.
Bool CopiesUpOnWrite(int fd);
// Room reserved for length bytes of fd without changing its length (fallocate): 0,
// EOPNOTSUPP where the file system takes no reservation, or the system's error.
int ReserveRoom(int fd, long long length);
// The bytes by which the file open as fd asks for its extents to be allocated (its extent
// size hint and its copy-on-write extent size hint, FS_IOC_FSGETXATTR, added): 0 where it
// has none, or where that cannot be read.
long long AllocationHints(int fd);
// Whether the directory open as dir has an access-control list that names a user or group
// (more than owner, group, other and mask): its mode's group bits are then the list's mask,
// for others besides its group. One that cannot be read counts as naming others; elsewhere
// none is seen.
Bool NamesOthersInAccessList(int dir);
// The link dir/name opened as itself (O_PATH), so that the owner checked and the text read
// are those of one link; and its text read through that descriptor (readlinkat of ""), as
// readlink does. -1 with errno; elsewhere every link is refused (ENOTSUP).
int OpenLink(int dir, const char *name);
long ReadOpenLink(int link, char *text, std::size_t size);
// Whether the file open as fd lies in /proc, whose links name open files, not paths
// (fstatfs); False with errno when that cannot be told. Elsewhere nothing does.
Bool InProc(int fd, Bool *inProc);
// Whether our own descriptor own and descriptor fd of process or thread task share one
// open file (kcmp): 0 they do, 1 not, -1 with errno (ENOSYS elsewhere).
long SameOpenFileByKernel(long task, int own, long fd);
long ThreadId();  // gettid; the process's id elsewhere
// A default access-control list of the directory would give a new file one that the old
// file may not have had: temp's is dropped. 0, or the system's error.
int DropAccessList(int temp);
// The extended attributes of the old file, read through oldFd or else by the name path,
// onto temp; its security label ("security.*") is left to the system, which labels the
// new file as it labels any new file there. 0, also where the file system has none, or the
// system's error with the step that failed (RsnReadAttrs, RsnCarryAttrs). None elsewhere.
// An access-control list comes with write held back from its mask and others (from the
// owning group where it has no mask), as TempModeBits holds it back from the mode: the
// whole mode given after the last write gives the mask back.
int CopyExtendedAttributes(int temp, int oldFd, const char *path, TReason *failed);
// A name for dir/name that needs no descriptor (through /proc/self/fd), into size bytes of
// path; False where there is none.
Bool NameThroughDir(int dir, const char *name, char *path, std::size_t size);

// The signals that the C library keeps for itself (32 and 33 with glibc, up to 34 with
// musl), which end the process by default but which it lets nobody catch or block, added
// to set; none elsewhere.
void AddLibrarySignals(sigset_t *set);
// sigprocmask, through the system call itself where the C library would leave out its
// own signals.
void BlockSignals(int how, const sigset_t *set, sigset_t *saved);

// The interruptions of host.h are the fatal signals: every signal that ends the process by
// default (but SIGPIPE, which is ignored, and those that no handler can catch), handled in
// signals_posix.cpp. dir/name is removed if one ends the process while interruptions are
// not held; name stays valid until HostForgetOnInterruption. Registered while they are held.
void RemoveOnInterruption(int dir, const char *name);
// The set-ID bits of a file of status st that come back after the last write, done by user
// me: only on our own file that neither its group nor others may write, for their writes
// meanwhile would otherwise run with our rights, as the kernel's clearing of the bits on a
// write by them means to prevent.
mode_t SetIdBitsKept(const struct stat *st, uid_t me);
// The regular file written in place as it was before its first change (in_place_posix.cpp):
// the time stamps that an interruption puts back.
const struct stat *OutputBeforeWriting();

#endif
