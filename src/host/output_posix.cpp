// POSIX hosts: the output's primitives (host.h) up to an output written in place, which
// in_place_posix.cpp writes; over the walk of its path (walk_posix.cpp), what a replacement
// carries (attributes_posix.cpp) and the fatal signals, the interruptions of host.h
// (signals_posix.cpp).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host.h"
#include "posix.h"

// Where the walk of the output's path ended: the directory that holds the output, its name
// there and what stands there; the temporary beside it while there is one.
static int OutDir = AT_FDCWD;
static char FinalName[NameMax + 1];
static struct stat Examined;
static struct stat ExaminedDir;  // of OutDir, as the rules for shared directories saw it
static uid_t Me;  // our effective user, as the rules for shared directories saw it
static Bool NamesFixed = False;  // OutDir is immutable or append-only: no temporary there
static Bool ProcLink = False;  // a link of /proc to an open file, opened through it
static int OutStream = -1;  // our own standard output or error, when the output is one
static char TempName[TempNameSize];
static int TempFd = -1;
static std::FILE *TempStream = nullptr;  // TempFd's, once the policy writes to it
static Bool TempMade = False;
static mode_t SetIdBits = 0;  // of the old file, given to the temporary with the rest of its mode
static Bool ModeHeldBack = False;  // the temporary gets the old file's whole mode after it

// The file examined, with the status of the directory that holds it and our effective user
// (the rules for shared directories need them), as the policy needs to know it.
static Found Described(Bool mounted, OldFile *old)
{
    Me = geteuid();
    if (DirStatusAndFlags(OutDir, &ExaminedDir, &NamesFixed) != 0) {
        WhyError(RsnDirStatus, errno);
        return FoundRefused;
    }
    old->directory = S_ISDIR(Examined.st_mode) ? True : False;
    old->socket = S_ISSOCK(Examined.st_mode) ? True : False;
    old->regular = S_ISREG(Examined.st_mode) ? True : False;
    old->names = static_cast<long long>(Examined.st_nlink);
    old->pinned = (mounted || NamesFixed || !MayReplaceThere(&ExaminedDir, &Examined, Me)) ? True : False;
    return FoundFile;
}

// A name with no file yet, in a directory where a new file could be made but never renamed
// nor removed (append-only; an immutable one takes none), is refused before anything is
// made: the temporary could neither take the name nor go.
static Found NothingThere()
{
    if (DirStatusAndFlags(OutDir, &ExaminedDir, &NamesFixed) != 0) {
        WhyError(RsnDirStatus, errno);
        return FoundRefused;
    }
    if (NamesFixed) {
        Why(RsnFixedDir);
        return FoundRefused;
    }
    return FoundNothing;
}

Found HostExamineOutput(const char *name, OldFile *old)
{
    char host[NameSize];
    HostName(name, host);
    Bool mounted = False;
    ProcLink = False;
    OutStream = -1;
    switch (WalkOutput(host, &OutDir, FinalName, &Examined, &mounted, &OutStream)) {
    case WalkRefused:
        return FoundRefused;
    case WalkNoFile:
        return NothingThere();
    case WalkFile:
        return Described(mounted, old);
    case WalkOwnStream:
        return FoundOwnStream;
    case WalkProcLink:
        // An open file that is no file to write: refused as by its own name.
        if (S_ISDIR(Examined.st_mode) || S_ISSOCK(Examined.st_mode)) {
            Why(S_ISDIR(Examined.st_mode) ? RsnDirectory : RsnSocket);
            return FoundRefused;
        }
        ProcLink = True;
        return FoundInPlace;
    }
    return FoundRefused;
}

Found HostExamineAgain(OldFile *old)
{
    Bool mounted = False;
    if (StatAt(OutDir, FinalName, &Examined, &mounted) != 0) {
        if (errno == ENOENT)
            return NothingThere();
        WhyError(RsnWalk, errno);
        return FoundRefused;
    }
    // The file that has taken the name is held to the links that led here, as the first was.
    if (WalkGuarded(WalkFile, OutDir, &Examined) == WalkRefused)
        return FoundRefused;
    return Described(mounted, old);
}

Bool HostMayUseThere()
{
    return LastFileMayBeUsed(&ExaminedDir, &Examined, Me);
}

Bool HostMayWrite()
{
    // Flags that forbid the write, seen without opening the file, which the caller may
    // not be allowed to read: an append-only file passes the test for writing below.
    if (WriteForbiddenByName(OutDir, FinalName)) {
        Why(RsnImmutable);
        return False;
    }
    if (faccessat(OutDir, FinalName, W_OK, AT_EACCESS) != 0) {  // never replaced, as it could never be written
        if (errno == EACCES)
            Why(RsnNotWritable);
        else if (errno == EPERM)
            Why(RsnImmutable);
        else
            WhyError(RsnOpenOutput, errno);
        return False;
    }
    return True;
}

int HostIsInput(std::FILE *input, int *error)
{
    struct stat in;
    if (fstat(fileno(input), &in) != 0) {
        *error = errno;
        return -1;
    }
    return (in.st_dev == Examined.st_dev && in.st_ino == Examined.st_ino) ? 1 : 0;
}

void HostForgetOutput()
{
    if (OutDir != AT_FDCWD)
        close(OutDir);
    OutDir = AT_FDCWD;
}

static Bool ReadRandom(unsigned char *bytes, std::size_t count)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return False;
    Bool got = read(fd, bytes, count) == static_cast<ssize_t>(count) ? True : False;
    close(fd);
    return got;
}

// From the system's random bytes, else from /dev/urandom, else from the time and the
// process id: the temporary is made exclusively in any case, and an unlucky name only
// costs another try.
int HostUnpredictableBytes(unsigned char *bytes, std::size_t count)
{
    static std::uint64_t mix;
    if (getentropy(bytes, count) != 0 && !ReadRandom(bytes, count)) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        mix += static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
               (static_cast<std::uint64_t>(getpid()) << 12);
        for (std::size_t i = 0; i < count; i++) {
            mix += 0x9E3779B97F4A7C15u;  // splitmix64
            std::uint64_t z = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9u;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
            bytes[i] = static_cast<unsigned char>(z ^ (z >> 31));
        }
    }
    return 0;
}

const char *HostNameLetters()
{
    return "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
}

int HostMakeTemp(const char *name, Bool replacing)
{
    // A new file gets the usual permissions; an old one's are copied once the file is ours.
    mode_t mode = replacing ? 0600 : 0666;
    std::memcpy(TempName, name, sizeof TempName);
    int temp = openat(OutDir, TempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    int error = errno;
    if (temp >= 0) {
        RemoveOnInterruption(OutDir, TempName);
        TempMade = True;
        TempFd = temp;
    }
    // A name in /proc that nothing stands for (the descriptor of a closed file) leads
    // nowhere: no file is made there.
    Bool proc = False;
    if (temp < 0 && error != EEXIST && InProc(OutDir, &proc) && proc) {
        WhyError(RsnWalk, ENOENT);
        return -1;
    }
    return temp >= 0 ? 0 : error;
}

Bool HostNameTaken(int error)
{
    return error == EEXIST ? True : False;
}

Bool HostNoNewFileThere(int error)
{
    return (error == EACCES || error == EPERM) ? True : False;
}

mode_t SetIdBitsKept(const struct stat *st, uid_t me)
{
    return (st->st_uid == me && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0)
               ? st->st_mode & (S_ISUID | S_ISGID)
               : 0;
}

Carried HostCarryOver(Bool replacing)
{
    if (!replacing)
        return CarriedAll;
    Carried carried = CarryOver(TempFd, OutDir, FinalName, &Examined);
    if (carried == CarriedAll) {
        SetIdBits = SetIdBitsKept(&Examined, Me);
        ModeHeldBack = True;
    }
    return carried;
}

// The temporary is removed; one that cannot be is named beside the output's error.
static void RemoveTemp()
{
    if (unlinkat(OutDir, TempName, 0) != 0 && errno != ENOENT)
        TellAboutOutput(RsnTempLeft, TempName, errno);  // left beside the output: say where
    HostForgetOnInterruption();
    TempMade = False;
}

void HostDropTemp()
{
    if (TempStream != nullptr)
        (void)std::fclose(TempStream);
    else if (TempFd >= 0)
        close(TempFd);
    TempStream = nullptr;
    TempFd = -1;
    if (TempMade)
        RemoveTemp();
}

std::FILE *HostTempStream()
{
    TempStream = fdopen(TempFd, "wb");
    if (TempStream == nullptr) {
        WhyError(RsnMakeTemp, errno);
        HostDropTemp();
    }
    TempFd = -1;  // the stream's now
    return TempStream;
}

// After the last write the old file's whole mode: the write permission of its group and
// others (CarryOver kept it back until now) and the set-ID bits that a write would clear.
// Closed, as the temporary takes the final name by its name.
Bool HostFinishTemp()
{
    Bool written = True;
    int fd = fileno(TempStream);
    mode_t whole = (Examined.st_mode & 01777) | SetIdBits;
    if (ModeHeldBack && whole != (Examined.st_mode & TempModeBits) && fchmod(fd, whole) != 0) {
        WhyError(RsnCarryMode, errno);
        written = False;
    } else if (fdatasync(fd) != 0) {
        WhyError(RsnFlush, errno);
        written = False;
    }
    if (std::fclose(TempStream) != 0 && written) {
        WhyError(RsnClose, errno);
        written = False;
    }
    TempStream = nullptr;
    return written;
}

int HostCommit()
{
    if (renameat(OutDir, TempName, OutDir, FinalName) != 0)
        return errno;
    HostForgetOnInterruption();
    TempMade = False;
    return 0;
}

std::FILE *HostOpenInPlace()
{
    if (OutStream > 0) {
        // A descriptor of our own, sharing the stream's position: ">>" appends.
        int fd = fcntl(OutStream, F_DUPFD_CLOEXEC, 3);
        std::FILE *stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (stream == nullptr) {
            WhyError(RsnOpenOutput, errno);
            if (fd >= 0)
                close(fd);
        }
        return stream;
    }
    // The file exists: without O_CREAT, the kernel's rules for creating a file in a shared
    // directory, which depend on its settings, do not come in.
    int flags = ProcLink ? O_WRONLY : O_WRONLY | O_NOFOLLOW;
    std::FILE *stream = OpenStreamAt(OutDir, FinalName, flags, "wb");
    if (stream == nullptr) {
        if (errno == ENXIO && S_ISFIFO(Examined.st_mode))
            Why(RsnFifoNoReader);
        else if (errno == EPERM && WriteForbiddenByName(OutDir, FinalName, ProcLink))
            Why(RsnImmutable);
        else if (errno == EEXIST)
            Why(RsnDirectory);
        else
            WhyError(RsnOpenOutput, errno);
        return nullptr;
    }
    // The file opened must be the file examined: a name that another file has taken since,
    // or a descriptor of another process behind a link of /proc that now stands for
    // another file, would turn the write onto a file that no rule has looked at.
    struct stat opened;
    if (fstat(fileno(stream), &opened) != 0) {
        WhyError(RsnOpenOutput, errno);
        (void)std::fclose(stream);
        return nullptr;
    }
    // A file system that copies a file up when it is opened to write (overlayfs over
    // layers on two file systems) gives it another identity, on the upper layer's device
    // where the file examined was on the lower one's: then the name must lead to the file
    // opened, as it did to the file examined, and the file opened must have what the copy
    // keeps of the file examined: its owner, group, mode, size and time of modification. A
    // file already in the upper layer keeps its identity when opened: one that differs there
    // was put there by another name.
    struct stat named;
    Bool copiedUp = (!ProcLink && opened.st_dev != Examined.st_dev && CopiesUpOnWrite(fileno(stream)) &&
                     fstatat(OutDir, FinalName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                     named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
                     opened.st_uid == Examined.st_uid && opened.st_gid == Examined.st_gid &&
                     opened.st_mode == Examined.st_mode && opened.st_size == Examined.st_size &&
                     opened.st_mtim.tv_sec == Examined.st_mtim.tv_sec && opened.st_mtim.tv_nsec == Examined.st_mtim.tv_nsec)
                        ? True
                        : False;
    if ((opened.st_dev != Examined.st_dev || opened.st_ino != Examined.st_ino) && !copiedUp) {
        Why(RsnSwapped);
        (void)std::fclose(stream);
        return nullptr;
    }
    return stream;
}
