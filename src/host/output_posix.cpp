// POSIX hosts: the output. A new file, and an old one that a new file can stand in for, is
// written to a temporary beside it that takes the final name only once the conversion has
// succeeded. Anything else is written in place, and a regular file there is emptied only
// when writing starts, so that a rejected input costs it nothing.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hostfile.h"
#include "posix.h"

const std::size_t NameMax = 255;  // the longest name of a directory entry

// The output's directory and its name there, past any symbolic links, named relative to the
// directory so that a path of any length the command line allows still works; the
// temporary beside it while there is one.
static int OutDir = AT_FDCWD;  // the working directory, or opened
static char FinalName[NameMax + 1];
static char TempName[] = ".exe2zorm-XXXXXXXXXXXX";
static Bool TempMade = False;

// How the output is to be written.
enum Way {
    Refuse,         // not at all: "Can't open output file."
    NewFile,        // through a temporary that takes a name nothing has yet
    Replace,        // through a temporary that takes the old file's place and all it had
    InPlace,        // into OutDir/FinalName itself
    InPlaceByName,  // into what the system finds under the name given (links of /proc)
};

#ifdef O_PATH
const int DirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no permission to read the directory
#else
const int DirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Sets last to name, or returns False for a name no directory entry can have.
static Bool TakeLast(char *last, const char *name)
{
    std::size_t len = std::strlen(name);
    if (len > NameMax)
        return False;
    std::memcpy(last, name, len + 1);
    return True;
}

static void CloseOutDir()
{
    if (OutDir != AT_FDCWD)
        close(OutDir);
    OutDir = AT_FDCWD;
}

// Opens the directory of host, a name of our own to cut short for a moment, as OutDir, and
// puts its final component in FinalName. False on failure.
static Bool OpenParent(char *host)
{
    char *slash = std::strrchr(host, '/');
    char *name = slash != nullptr ? slash + 1 : host;
    // "dir/" names the directory itself, which no file can replace.
    if (!TakeLast(FinalName, *name != '\0' ? name : "."))
        return False;
    if (slash == nullptr)
        return True;
    char cut = *name;
    *name = '\0';  // keep the "/": "/" alone is the root
    OutDir = open(host, DirFlags);
    *name = cut;
    if (OutDir >= 0)
        return True;
    OutDir = AT_FDCWD;
    return False;
}

// The status of dir/name itself, never of what a link there leads to, and whether a file
// system is mounted on it (a file bind-mounted over another, as containers do), which no
// rename can replace.
static int StatAt(int dir, const char *name, struct stat *st, Bool *mounted)
{
    *mounted = False;
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx sx;
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0)
        return -1;
    *st = {};
    st->st_mode = sx.stx_mode;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    st->st_nlink = sx.stx_nlink;
    st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_ino = sx.stx_ino;
    if ((sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        *mounted = True;
    return 0;
#else
    return fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW);
#endif
}

// Whether the link described by link, in dir, may be followed. Anyone may plant a link in a
// directory that is sticky and writable by others (/tmp): there only the links of the
// effective user and of the directory's owner are followed. Linux applies the same rule
// when fs.protected_symlinks is set; we apply it whatever that says.
static Bool TrustedLink(int dir, const struct stat *link)
{
    struct stat shared;
    if (fstatat(dir, ".", &shared, 0) != 0)
        return False;
    if ((shared.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return True;
    return (link->st_uid == geteuid() || link->st_uid == shared.st_uid) ? True : False;
}

// Follows the symbolic link OutDir/FinalName, whose status is end, and the links it leads
// to, so that the file at the end is the one replaced and the links stay links. Then
// OutDir/FinalName is that file, end its status and exists whether there is one yet. 1 when
// followed, 0 when the chain cannot be followed here, -1 for a link that may not be trusted
// or a name that cannot be looked at. Kept out of line: its name buffer would otherwise
// deepen every run's stack.
[[gnu::noinline]] static int FollowLinks(struct stat *end, Bool *exists, Bool *mounted)
{
    for (int hops = 0; hops < 40; hops++) {
        if (!TrustedLink(OutDir, end))
            return -1;
        char target[NameSize];
        ssize_t len = readlinkat(OutDir, FinalName, target, sizeof target);
        if (len < 0 || static_cast<std::size_t>(len) == sizeof target)
            return 0;
        target[len] = '\0';
        char *slash = std::strrchr(target, '/');
        char *name = slash != nullptr ? slash + 1 : target;
        if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            !TakeLast(FinalName, name))
            return 0;  // a directory's name, or none at all
        if (slash != nullptr) {
            *name = '\0';
            int next = openat(OutDir, target, DirFlags);
            if (next < 0)
                return 0;
            CloseOutDir();
            OutDir = next;
        }
        if (StatAt(OutDir, FinalName, end, mounted) != 0) {
            *exists = False;
            return errno == ENOENT ? 1 : -1;
        }
        if (!S_ISLNK(end->st_mode))
            return 1;
    }
    return 0;
}

// Where and how the output named host is to be written. On NewFile and Replace, OutDir and
// FinalName name the file itself, past any links, and on Replace old holds its status.
static Way FindOutput(char *host, struct stat *old)
{
    if (!OpenParent(host))
        return Refuse;
    Bool mounted;
    if (StatAt(OutDir, FinalName, old, &mounted) != 0)
        return errno == ENOENT ? NewFile : Refuse;
    if (S_ISLNK(old->st_mode)) {
        // Where the system's own resolution leads, to be compared with where ours does.
        struct stat reached;
        Bool found = fstatat(OutDir, FinalName, &reached, 0) == 0 ? True : False;
        Bool exists = True;
        int chain = FollowLinks(old, &exists, &mounted);
        if (chain < 0)
            return Refuse;
        // /proc's links to open files lead to no name that the file has.
        if (chain == 0 || exists != found ||
            (exists && (old->st_dev != reached.st_dev || old->st_ino != reached.st_ino)))
            return InPlaceByName;
        if (!exists)
            return NewFile;
    }
    if (S_ISDIR(old->st_mode))
        return Refuse;
    // Devices, FIFOs, files with other names and mount points are written in place.
    if (!S_ISREG(old->st_mode) || old->st_nlink != 1 || mounted)
        return InPlace;
    if (faccessat(OutDir, FinalName, W_OK, AT_EACCESS) != 0)
        return Refuse;  // never replaced, as it could never be written
    // In a sticky directory, such as /tmp, only root and the owners of the file or the
    // directory may rename over someone else's file.
    uid_t me = geteuid();
    struct stat dir;
    if (me != 0 && me != old->st_uid &&
        (fstatat(OutDir, ".", &dir, 0) != 0 || ((dir.st_mode & S_ISVTX) != 0 && me != dir.st_uid)))
        return InPlace;
    return Replace;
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
// was to be kept and could not be.
static Bool EndTemp(Bool keep)
{
    if (keep && renameat(OutDir, TempName, OutDir, FinalName) != 0)
        keep = False;
    if (!keep)
        unlinkat(OutDir, TempName, 0);
    ForgetOnSignal();
    TempMade = False;
    return keep;
}

// The extended attributes of the old file, its access-control list among them, onto the
// temporary. Its security label is left to the system, which labels the new file as it
// labels any new file there. Names and values are at most 64 kB each on Linux.
static char AttrNames[65536];
static char AttrValue[65536];
static Bool CopyAttributes(int temp)
{
    // The old file by a name that needs no permission to read it: there are no calls for
    // attributes relative to a directory.
    char inDir[32 + NameMax];
    const char *old = FinalName;
    if (OutDir != AT_FDCWD) {
        int len = std::snprintf(inDir, sizeof inDir, "/proc/self/fd/%d/%s", OutDir, FinalName);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof inDir)
            return False;
        old = inDir;
    }
    ssize_t len = llistxattr(old, nullptr, 0);
    if (len == 0 || (len < 0 && errno == ENOTSUP))
        return True;
    len = llistxattr(old, AttrNames, sizeof AttrNames);
    if (len < 0)
        return False;
    for (const char *name = AttrNames; name < AttrNames + len; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "security.", 9) == 0)
            continue;
        ssize_t size = lgetxattr(old, name, AttrValue, sizeof AttrValue);
        if (size < 0 || fsetxattr(temp, name, AttrValue, static_cast<std::size_t>(size), 0) != 0)
            return False;
    }
    return True;
}

// Gives the temporary what the old file had and a new file would not: its owner and group,
// its permission bits and its extended attributes. Replace when all of it is carried over,
// InPlace when some cannot be (only root may give a file away, say), Refuse on a fault.
static Way CarryOver(int temp, const struct stat *old)
{
    if (fchown(temp, old->st_uid, old->st_gid) != 0) {
        struct stat now;  // a file system without owners may refuse even a change to nothing
        if (fstat(temp, &now) != 0 || now.st_uid != old->st_uid || now.st_gid != old->st_gid)
            return InPlace;
    }
    // A default access-control list of the directory would give the new file one that the
    // old file may not have had; the old file's own, if any, is copied below.
    if (fremovexattr(temp, "system.posix_acl_access") != 0 && errno != ENODATA &&
        errno != ENOTSUP)
        return InPlace;
    // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
    if (fchmod(temp, old->st_mode & 07777) != 0)
        return Refuse;
    return CopyAttributes(temp) ? Replace : InPlace;
}

// The temporary as a stream, or null, with the temporary gone, when none can be made.
static std::FILE *TempStream(int temp)
{
    std::FILE *stream = fdopen(temp, "wb");
    if (stream == nullptr) {
        close(temp);
        EndTemp(False);
        CloseOutDir();
    }
    return stream;
}

std::FILE *HostCreateOutput(const char *name)
{
    char host[NameSize];
    HostName(name, host);
    struct stat old {};
    Way way = FindOutput(host, &old);
    if (way == NewFile || way == Replace) {
        // A new file gets the usual permissions; an old one's are copied once the file is ours.
        int temp = MakeTemp(way == NewFile ? 0666 : 0600);
        if (temp < 0)  // the old file is written in place only where no new file may be made
            way = (way == Replace && (errno == EACCES || errno == EPERM)) ? InPlace : Refuse;
        else if (way == Replace)
            way = CarryOver(temp, &old);
        if (way == NewFile || way == Replace)
            return TempStream(temp);
        if (temp >= 0) {
            close(temp);
            EndTemp(False);
        }
    }
    std::FILE *stream = nullptr;
    if (way == InPlace)
        stream = OpenStreamAt(OutDir, FinalName, O_WRONLY | O_CREAT | O_NOFOLLOW, "wb");
    else if (way == InPlaceByName)
        stream = OpenStreamAt(AT_FDCWD, host, O_WRONLY | O_CREAT, "wb");
    CloseOutDir();
    return stream;
}

Bool HostStartOutput(std::FILE *output)
{
    if (TempMade)
        return True;
    // A regular file written in place keeps its bytes until now.
    int fd = fileno(output);
    struct stat st;
    return (fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0)) ? True
                                                                                     : False;
}

Bool HostKeepOutput(std::FILE *output)
{
    if (!TempMade)
        return std::fclose(output) == 0 ? True : False;
    // On disk before it takes the old file's place: after a crash the final name holds
    // either the old file or the whole new one.
    Bool written = fdatasync(fileno(output)) == 0 ? True : False;
    if (std::fclose(output) != 0)
        written = False;
    Bool kept = EndTemp(written);
    CloseOutDir();
    return kept;
}

void HostDropOutput(std::FILE *output)
{
    (void)std::fclose(output);
    if (TempMade)
        EndTemp(False);
    CloseOutDir();
}
