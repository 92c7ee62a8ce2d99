// POSIX hosts: the output. A new file, and an old one that a new file can stand in for, is
// written to a temporary beside it that takes the final name only once the conversion has
// succeeded. Anything else is written in place; a regular file there keeps its bytes until
// writing starts, and room for the whole output is reserved before its first byte changes.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hostfile.h"
#include "posix.h"

// How the output is to be written.
enum Way {
    Refuse,     // not at all: "Can't open output file."
    NewFile,    // through a temporary that takes a name nothing has yet
    Replace,    // through a temporary that takes the old file's place and all it had
    InPlace,    // into OutDir/FinalName itself
    ProcLink,   // into the open file that the link OutDir/FinalName of /proc names
    OwnStream,  // into our own standard output or error, where it stands
};

// Where the walk of the output's path ended: the directory that holds the output, its name
// there and what stands there; the temporary beside it while there is one; an output
// written in place from its start, to be cut to its length at the end.
static Way OutWay = Refuse;
static int OutDir = AT_FDCWD;
static char FinalName[NameMax + 1];
static struct stat Old;
static int OutStream = -1;
static char TempName[] = ".exe2zorm-XXXXXXXXXXXX";
static Bool TempMade = False;
static mode_t SetIdBits = 0;  // of the old file, given back after the last write
static mode_t InPlaceMode = 0;  // of a regular file written in place, before the first write
static Bool CutOnFailure = False;

static void CloseOutDir()
{
    if (OutDir != AT_FDCWD)
        close(OutDir);
    OutDir = AT_FDCWD;
}

static Way Refused(TReason reason, long value = 0)
{
    Why(reason, value);
    return Refuse;
}

// The rules of the kernel for a directory that is sticky and writable by others or by a
// group, applied at their strictest whatever its settings (fs.protected_regular,
// fs.protected_fifos, fs.protected_hardlinks) say: another user's file there may have been
// put there to be written by us, and so may a file with a second name. In another user's
// own directory, a second name of someone else's file may have been made to be written.
// Then how an existing file is to be written.
static Way WayForFile(const struct stat *old, Bool mounted)
{
    if (S_ISDIR(old->st_mode))
        return Refused(RsnDirectory);
    if (S_ISSOCK(old->st_mode))
        return Refused(RsnSocket);
    uid_t me = geteuid();
    struct stat dir;
    if (DirStatus(OutDir, &dir) != 0) {
        WhyError(RsnDirStatus, errno);
        return Refuse;
    }
    if (SharedDir(&dir)) {
        if (old->st_uid != me && old->st_uid != dir.st_uid)
            return Refused(RsnSharedFile, static_cast<long>(old->st_uid));
        if (old->st_nlink > 1)
            return Refused(RsnSharedNames, static_cast<long>(old->st_nlink));
    }
    if (OthersDir(&dir) && old->st_uid != dir.st_uid && old->st_nlink > 1) {
        Why(RsnOthersNames, static_cast<long long>(old->st_uid), static_cast<long long>(old->st_nlink),
            static_cast<long long>(dir.st_uid));
        return Refuse;
    }
    // Devices, FIFOs, files with other names and mount points are written in place.
    if (!S_ISREG(old->st_mode) || old->st_nlink != 1 || mounted)
        return InPlace;
#ifdef STATX_ATTR_APPEND
    // Flags that forbid the write, seen without opening the file, which the caller may
    // not be allowed to read: an append-only file passes the test for writing below.
    struct statx flags;
    if (statx(OutDir, FinalName, AT_SYMLINK_NOFOLLOW, 0, &flags) == 0 &&
        (flags.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0)
        return Refused(RsnImmutable);
#endif
    if (faccessat(OutDir, FinalName, W_OK, AT_EACCESS) != 0) {  // never replaced, as it could never be written
        if (errno == EACCES)
            return Refused(RsnNotWritable);
        if (errno == EPERM)
            return Refused(RsnImmutable);
        WhyError(RsnOpenOutput, errno);
        return Refuse;
    }
    // In a sticky directory, such as /tmp, only root and the owners of the file or the
    // directory may rename over someone else's file.
    if (me != 0 && me != old->st_uid && (dir.st_mode & S_ISVTX) != 0 && me != dir.st_uid)
        return InPlace;
    return Replace;
}

Bool HostFindOutput(const char *name)
{
    char host[NameSize];
    HostName(name, host);
    Bool mounted = False;
    switch (WalkOutput(host, &OutDir, FinalName, &Old, &mounted, &OutStream)) {
    case WalkRefused:
        OutWay = Refuse;
        break;
    case WalkNoFile:
        OutWay = NewFile;
        break;
    case WalkFile:
        OutWay = WayForFile(&Old, mounted);
        break;
    case WalkOwnStream:
        OutWay = OwnStream;
        break;
    case WalkProcLink:
        OutWay = ProcLink;
        break;
    }
    if (OutWay == Refuse)
        CloseOutDir();
    return OutWay == Refuse ? False : True;
}

Bool HostSameFile(std::FILE *input)
{
    if (OutWay == NewFile)
        return False;
    struct stat in;
    if (fstat(fileno(input), &in) != 0) {
        WhyError(RsnCompare, errno);  // nothing is written that might be the input
        return True;
    }
    if (in.st_dev != Old.st_dev || in.st_ino != Old.st_ino)
        return False;
    Why(RsnSameFile);
    return True;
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

// Letters nobody can predict, for the temporary's name: from the system's random bytes,
// else from /dev/urandom, else from the time and the process id. The name is created
// exclusively in any case: an unlucky one only costs another try.
static void RandomLetters(char *at, std::size_t count)
{
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::uint64_t mix;
    unsigned char bytes[16];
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
    for (std::size_t i = 0; i < count; i++)
        at[i] = letters[bytes[i] % (sizeof letters - 1)];
}

// Creates the temporary in OutDir, exclusively: never an existing file, nor through a link
// planted under its name. -1 with errno when none can be made. From the moment it exists a
// fatal signal removes it.
static int MakeTemp(mode_t mode)
{
    constexpr std::size_t at = sizeof ".exe2zorm-" - 1, count = sizeof TempName - 1 - at;
    sigset_t saved;
    BlockFatalSignals(&saved);  // until the signal handler knows of it
    int temp = -1;
    for (int tries = 0; tries < 100 && temp < 0; tries++) {
        RandomLetters(TempName + at, count);
        temp = openat(OutDir, TempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (temp < 0 && errno != EEXIST)
            break;
    }
    int error = errno;
    if (temp >= 0) {
        RemoveOnSignal(OutDir, TempName);
        TempMade = True;
    }
    RestoreSignals(&saved);
    errno = error;
    return temp;
}

// Ends the temporary: renamed over the final name when kept, else removed. False when it
// was to be kept and could not be. Once renamed, the run has succeeded: a fatal signal
// after that could only report a failure that did not happen, so they stay blocked, and
// the table is out before, so that nothing is left to write but at exit.
static Bool EndTemp(Bool keep)
{
    if (keep) {
        (void)std::fflush(stdout);
        sigset_t saved;
        HoldFatalSignals(&saved);
        if (renameat(OutDir, TempName, OutDir, FinalName) != 0) {
            WhyError(RsnRename, errno);
            keep = False;
            RestoreSignals(&saved);
        }
    }
    if (!keep && unlinkat(OutDir, TempName, 0) != 0)
        TellAboutOutput(RsnTempLeft, TempName, errno);  // left beside the output: say where
    ForgetOnSignal();
    TempMade = False;
    return keep;
}

// The temporary as a stream, or null, with the temporary gone, when none can be made.
static std::FILE *TempStream(int temp)
{
    std::FILE *stream = fdopen(temp, "wb");
    if (stream == nullptr) {
        WhyError(RsnMakeTemp, errno);
        close(temp);
        EndTemp(False);
    }
    return stream;
}

// Opens the output where it stands: OutDir/FinalName itself, never through a link planted
// there since the walk, or the file that a link of /proc names.
static std::FILE *OpenInPlace(Way way)
{
    if (way == OwnStream) {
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
    int flags = way == ProcLink ? O_WRONLY : O_WRONLY | O_NOFOLLOW;
    std::FILE *stream = OpenStreamAt(OutDir, FinalName, flags, "wb");
    if (stream == nullptr) {
        if (errno == ENXIO && S_ISFIFO(Old.st_mode))
            Why(RsnFifoNoReader);
        else if (errno == EEXIST)
            Why(RsnDirectory);
        else
            WhyError(RsnOpenOutput, errno);
    }
    return stream;
}

std::FILE *HostCreateOutput()
{
    Way way = OutWay;
    std::FILE *stream = nullptr;
    if (way == NewFile || way == Replace) {
        // A new file gets the usual permissions; an old one's are copied once the file is ours.
        int temp = MakeTemp(way == NewFile ? 0666 : 0600);
        if (temp < 0) {
            // The old file is written in place only where the directory takes no new file.
            if (way == Replace && (errno == EACCES || errno == EPERM))
                way = InPlace;
            else
                WhyError(RsnMakeTemp, errno);
        } else if (way == NewFile) {
            stream = TempStream(temp);
        } else {
            Carried carried = CarryOver(temp, OutDir, FinalName, &Old);
            // Conversions into one output at the same moment: another one's file has taken
            // the name since it was examined. That one is examined, a few times at most.
            for (int tries = 0; carried == CarriedStale && tries < 5; tries++) {
                Bool mounted = False;
                if (StatAt(OutDir, FinalName, &Old, &mounted) != 0 || WayForFile(&Old, mounted) != Replace) {
                    WhyError(RsnReadAttrs, EAGAIN);
                    carried = CarriedFailed;
                } else {
                    carried = CarryOver(temp, OutDir, FinalName, &Old);
                }
            }
            if (carried == CarriedAll) {
                SetIdBits = Old.st_mode & (S_ISUID | S_ISGID);
                stream = TempStream(temp);
            } else {
                close(temp);
                EndTemp(False);
                if (carried == CarriedNot)
                    way = InPlace;  // CarriedStale, still, fails as CarriedFailed does
            }
        }
    }
    if (way == InPlace || way == ProcLink || way == OwnStream)
        stream = OpenInPlace(way);
    OutWay = way;
    if (stream == nullptr)
        CloseOutDir();
    return stream;
}

// Whether we may set the file's time stamps to what they were: as its owner, or as root.
static Bool MayRestoreTimes(const struct stat *st)
{
    uid_t me = geteuid();
    return (me == 0 || me == st->st_uid) ? True : False;
}

// Whether the file system reports room for the blocks that a file of status st lacks for
// length bytes, looked at without touching the file.
static Bool RoomFor(int fd, const struct stat *st, DWord length)
{
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0)
        return True;  // the reservation will tell
    long long have = static_cast<long long>(st->st_blocks) * 512;
    long long lack = static_cast<long long>(length) - have;
    unsigned long long free = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return lack <= 0 || static_cast<unsigned long long>(lack) <= free * fs.f_frsize ? True : False;
}

Bool HostStartOutput(std::FILE *output, DWord length)
{
    if (TempMade)
        return True;
    if (OutWay == OwnStream) {
        // The table first, where both go to the same place.
        (void)std::fflush(stdout);
        return True;
    }
    int fd = fileno(output);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        WhyError(RsnReserve, errno, length);
        return False;
    }
    if (!S_ISREG(st.st_mode))
        return True;
    // The kernel clears the set-ID bits of a file that is written; its owner gets them back
    // after the last write.
    if (st.st_uid == geteuid())
        SetIdBits = st.st_mode & (S_ISUID | S_ISGID);
    InPlaceMode = st.st_mode & 07777;
    // A regular file written in place gives up no byte unless all of them can be written:
    // within the file-size limit, and with room reserved for them (file systems without
    // reservations go on without). Reserving changes no byte.
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        length > limit.rlim_cur) {
        WhyError(RsnReserve, EFBIG, length);
        return False;
    }
    // A file without holes that is as long as the new one has its room already, and is
    // not reserved again, which would move its time stamp for nothing.
    Bool hasRoom = (st.st_size >= static_cast<off_t>(length) &&
                    static_cast<long long>(st.st_blocks) * 512 >= static_cast<long long>(st.st_size))
                       ? True
                       : False;
    // Writing starts with the reservation, which may move the time stamps even where it
    // fails: from here a fatal signal, or a failure, puts them back (where we may set
    // them, as the file's owner) until the file is cut to the new length; from then on a
    // signal cuts it to what was written. The signals wait while the one turns into the
    // other.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!hasRoom && !MayRestoreTimes(&st) && !RoomFor(fd, &st, length)) {
        WhyError(RsnReserve, ENOSPC, length);  // the time stamps could not be put back
        return False;
    }
    sigset_t saved;
    BlockFatalSignals(&saved);
    CutOnSignal(fd, times);
    TReason failed = RsnNone;
    int error = 0;
    if (!hasRoom && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        failed = RsnReserve;
        error = errno;
    }
    if (failed == RsnNone && FatalSignalPending()) {
        RestoreSignals(&saved);  // the handler puts the time stamps back and ends the run
        BlockFatalSignals(&saved);
    }
    if (failed == RsnNone && st.st_size > static_cast<off_t>(length) &&
        ftruncate(fd, static_cast<off_t>(length)) != 0) {
        // A longer old file is cut to the new length first, keeping the room: the writes
        // then end exactly at its end, and once they have all succeeded no cut is left to fail.
        failed = RsnCut;
        error = errno;
    }
    if (failed != RsnNone) {
        (void)futimens(fd, times);
        ForgetOnSignal();
        RestoreSignals(&saved);
        WhyError(failed, error, failed == RsnReserve ? static_cast<long long>(length) : 0);
        return False;
    }
    CutOnSignal(fd);
    CutOnFailure = True;
    RestoreSignals(&saved);
    return True;
}

// A file written in place that a failure interrupts loses what followed the bytes written:
// never new bytes followed by old ones.
static void CutToWritten(std::FILE *output)
{
    if (!CutOnFailure)
        return;
    CutOnFailure = False;
    int fd = fileno(output);
    off_t written = lseek(fd, 0, SEEK_CUR);
    if (written >= 0)
        (void)ftruncate(fd, written);
    ForgetOnSignal();
}

Bool HostKeepOutput(std::FILE *output)
{
    if (!TempMade) {
        // Written in place to its whole length: nothing is left to cut. Set-ID bits that
        // the writes cleared come back where we may give them (as the owner); a failure
        // to do so loses no byte and fails nothing.
        if (CutOnFailure) {
            CutOnFailure = False;
            ForgetOnSignal();
        }
        if (SetIdBits != 0)
            (void)fchmod(fileno(output), InPlaceMode);
        Bool kept = std::fclose(output) == 0 ? True : False;
        if (!kept)
            WhyError(RsnClose, errno);
        CloseOutDir();
        return kept;
    }
    // The set-ID bits after the last write, which would clear them. On disk before it
    // takes the old file's place: after a crash the final name holds either the old file
    // or the whole new one.
    Bool written = True;
    int fd = fileno(output);
    if (SetIdBits != 0 && fchmod(fd, (Old.st_mode & 07777)) != 0) {
        WhyError(RsnCarryMode, errno);
        written = False;
    } else if (fdatasync(fd) != 0) {
        WhyError(RsnFlush, errno);
        written = False;
    }
    if (std::fclose(output) != 0 && written) {
        WhyError(RsnClose, errno);
        written = False;
    }
    Bool kept = EndTemp(written);
    CloseOutDir();
    return kept;
}

void HostDropOutput(std::FILE *output)
{
    CutToWritten(output);
    (void)std::fclose(output);
    if (TempMade)
        EndTemp(False);
    CloseOutDir();
}

static Bool ClosedByCaller[3];

Bool StreamClosedByCaller(int fd)
{
    return fd >= 0 && fd <= 2 ? ClosedByCaller[fd] : False;
}

void HostPrepareStreams()
{
    // A write to a closed pipe fails like any other write; the table's failed writes have
    // never failed a conversion, and the output's are reported.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Each of 0, 1 and 2 that is closed is filled: with the null device, or where there is
    // none (an empty /dev), with a descriptor that refuses to be read or written.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        ClosedByCaller[fd] = True;
        int filler = open("/dev/null", O_RDWR);
#ifdef O_PATH
        if (filler < 0)
            filler = open("/", O_PATH);
#endif
        if (filler >= 0 && filler != fd) {
            (void)dup2(filler, fd);
            close(filler);
        }
    }
}
