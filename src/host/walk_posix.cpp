// POSIX hosts: the walk of the output's path. The tool resolves the name itself, one
// component at a time, holding each directory as a descriptor: the kernel is never handed
// a path of more than one component, so no name met on the way can be swapped for another
// between a check and its use, and every symbolic link passes one rule first. At its end,
// the rules for the file it found, where others may put names or have made them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "posix.h"

const int MaxLinks = 40;  // as many as the kernel follows

// What is left of the path once a link has been met, kept at the end of Path so that the
// next link's text can be put in front of it; and the text of the link being followed.
// Until a link is met the name is walked where it stands.
static char Path[2 * NameSize];
static char LinkText[NameSize];

int DirStatus(int dir, struct stat *st)
{
    return dir == AT_FDCWD ? fstatat(dir, ".", st, 0) : fstat(dir, st);
}

// Whether a directory of status dir is sticky and writable by others, as /tmp is, or by a
// group: others may put a name there.
static Bool SharedDir(const struct stat *dir)
{
    return (dir->st_mode & S_ISVTX) != 0 && (dir->st_mode & (S_IWOTH | S_IWGRP)) != 0 ? True : False;
}

// Whether a directory of status dir is another user's: neither root's nor ours.
static Bool OthersDir(const struct stat *dir)
{
    return dir->st_uid != 0 && dir->st_uid != geteuid() ? True : False;
}

// Steps the walk into next, a directory descriptor, or fails with errno.
static Bool Enter(int *dir, int next)
{
    if (next < 0)
        return False;
    if (*dir != AT_FDCWD)
        close(*dir);
    *dir = next;
    return True;
}

static WalkEnd Refused(TReason reason, long value = 0, long other = 0)
{
    Why(reason, value, other);
    return WalkRefused;
}

static WalkEnd Failed(int error)
{
    WhyError(RsnWalk, error);
    return WalkRefused;
}

// Whether others than its owner may put names in a directory of status dir: its group or
// all may write it, sticky or not.
static Bool WritableByOthers(const struct stat *dir)
{
    return (dir->st_mode & (S_IWOTH | S_IWGRP)) != 0 ? True : False;
}

// Whether others may rename what a directory of status dir holds, or link names into it,
// to steer our write: others than its owner may write it, and it is not ours alone. A
// user's own directory is often group-writable for the user's private group alone (umask
// 002), so it counts as theirs; a group with anyone else in it is others, and so are all
// where the directory's mode lets them write, and root's group-writable directories. With
// an access-control list that names a user or group, the group bits are the list's mask:
// others besides the group may write, so the directory is others'.
static Bool OthersMayName(int dirFd, const struct stat *dir)
{
    if (!WritableByOthers(dir))
        return False;
    uid_t me = geteuid();
    if (dir->st_uid != me || me == 0 || (dir->st_mode & S_IWOTH) != 0)
        return True;
    return (PrivateGroup(dir->st_gid, me) && !NamesOthersInAccessList(dirFd)) ? False : True;
}

// Reads the link dir/name, whose status is link, into LinkText after the rule for shared
// directories: anyone may plant a link in a directory that is sticky and writable by
// others (/tmp), or by a group, so there only the links of the effective user and of the
// directory's owner are followed. Linux applies the same rule to /tmp when
// fs.protected_symlinks is set; we apply it whatever that says. The link is read through a
// descriptor of its own, so that the text read is that of the link whose owner was checked.
// The text's length, or -1. *linkDir is the status of the link's directory; *planter the
// link's owner where it may have planted it in a directory that is not its own (one that
// others than its owner may write), neither root nor we nor the directory's owner, or 0.
// *named says whether others may have given the link its name, whoever owns it: in a
// directory they may write that is not sticky, they may rename any link there; a link with
// a second name in a directory they may write may have been linked there by them.
static long ReadTrustedLink(int dir, const char *name, Bool *inProc, struct stat *linkDir, uid_t *planter,
                            Bool *named)
{
    int link = OpenLink(dir, name);
    if (link < 0) {
        Failed(errno);
        return -1;
    }
    struct stat st, shared;
    Bool proc = False;
    long len = -1;
    if (DirStatus(dir, &shared) != 0) {
        WhyError(RsnDirStatus, errno);
    } else if (fstat(link, &st) != 0 || !InProc(link, &proc)) {
        Failed(errno);
    } else if (!S_ISLNK(st.st_mode)) {
        Failed(EAGAIN);  // replaced while we looked
    } else if (st.st_uid != geteuid() && SharedDir(&shared) && st.st_uid != shared.st_uid) {
        Refused(RsnSharedLink, static_cast<long>(st.st_uid));
    } else {
        *inProc = proc;
        *linkDir = shared;
        *planter = (WritableByOthers(&shared) && st.st_uid != shared.st_uid) ? st.st_uid : 0;
        Bool renamable = ((shared.st_mode & S_ISVTX) == 0 || st.st_nlink > 1) ? True : False;
        *named = (OthersMayName(dir, &shared) && renamable) ? True : False;
        long got = ReadOpenLink(link, LinkText, sizeof LinkText);
        if (got <= 0 || static_cast<std::size_t>(got) == sizeof LinkText)
            Failed(got < 0 ? errno : ENAMETOOLONG);
        else
            len = static_cast<long>(got);
    }
    close(link);
    return len;
}

// The id of the process or thread whose descriptors' directory is dir, a directory of
// /proc: the first number of its "stat" beside it. -1 with errno when it cannot be read.
static long TaskOf(int dir)
{
    int task = openat(dir, "..", DirFlags);
    int stat = task >= 0 ? openat(task, "stat", O_RDONLY | O_CLOEXEC) : -1;
    int error = errno;
    char text[24] = "";
    ssize_t got = stat >= 0 ? read(stat, text, sizeof text - 1) : -1;
    if (got < 0 && stat >= 0)
        error = errno;
    if (stat >= 0)
        close(stat);
    if (task >= 0)
        close(task);
    long id = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9' && id < 100000000; i++)
        id = id * 10 + (text[i] - '0');
    if (got <= 0 || id == 0) {
        errno = got < 0 ? error : EIO;
        return -1;
    }
    return id;
}

// Whether two descriptors of our own stand for the same open file, where the kernel cannot
// compare them: the same file, the same flags and the same position. Two open files that
// agree on all three take the same bytes at the same place, so either will do. As kcmp
// answers: 0 the same, 1 not, -1 with errno when it cannot be told.
static long SameOpenFile(int a, int b)
{
    struct stat x, y;
    if (fstat(a, &x) != 0 || fstat(b, &y) != 0)
        return -1;
    if (x.st_dev != y.st_dev || x.st_ino != y.st_ino)
        return 1;
    int flagsA = fcntl(a, F_GETFL), flagsB = fcntl(b, F_GETFL);
    off_t atA = lseek(a, 0, SEEK_CUR), atB = lseek(b, 0, SEEK_CUR);
    if (flagsA < 0 || flagsB < 0)
        return -1;
    // A position that cannot be had (a pipe, a terminal) is the same for every open file.
    if ((atA < 0 && errno != ESPIPE) || (atB < 0 && errno != ESPIPE))
        return -1;
    return (flagsA == flagsB && atA == atB) ? 0 : 1;
}

// Whether dir/name, a link of /proc, names the open file of our own standard output or
// error, under whatever name (/dev/stdout, /proc/thread-self/fd/1, /dev/fd/5 with 5>&1): 1
// or 2 when it does, 0 when it does not, -1 when that cannot be told (Why says so), for an
// output must never be reopened from its start over a stream that ">>" appends to.
static int OwnStream(int dir, const char *name, const struct stat *target)
{
    long fd = 0;
    for (const char *c = name; *c != '\0'; c++) {
        if (*c < '0' || *c > '9' || fd > 1000000000)
            return 0;  // no descriptor: /proc/self/cwd, /proc/self/exe
        fd = fd * 10 + (*c - '0');
    }
    long task = TaskOf(dir);
    if (task < 0) {
        WhyError(RsnOwnStream, errno);
        return -1;
    }
    Bool ours = (task == static_cast<long>(getpid()) || task == ThreadId()) ? True : False;
    for (int own = 1; own <= 2; own++) {
        struct stat st;
        if (fstat(own, &st) != 0) {
            if (errno == EBADF)
                continue;  // closed: not this stream
            WhyError(RsnOwnStream, errno);
            return -1;
        }
        if (st.st_dev != target->st_dev || st.st_ino != target->st_ino)
            continue;  // another file: not this stream
        long same = SameOpenFileByKernel(task, own, fd);
        if (same < 0 && ours)
            same = SameOpenFile(own, static_cast<int>(fd));
        if (same < 0) {
            WhyError(RsnOwnStream, errno);
            return -1;
        }
        if (same == 0) {
            if (StreamClosedByCaller(own)) {
                Why(RsnOwnStreamClosed);
                return -1;
            }
            return own;
        }
    }
    return 0;
}

// Another user's own directory is that user's ground: a link there may lead only to what
// is theirs, however many such directories the path passes through. So may a link that
// another user put in a directory that others may write: its owner may not steer our write
// onto what they could not write themselves. Where the walk ends after following such
// links, the directory that holds the output, and the old output if there is one, must be
// the owner's of every one of them (Guards, in the order met, each with its reason). A
// planted link's owner could write in the directory that holds it, the very condition
// that made it planted: that directory too may hold the output (GuardDirs), though the old
// output must still be the link owner's. A link at the output's own name that others may
// have given that name (GuardWithin) may have been moved there to steer our write onto
// the file it leads to: it leads only to a name in its own directory, where they could put
// any file themselves.
static long Guards[2 * MaxLinks];
static TReason GuardReasons[2 * MaxLinks];
static struct stat GuardDirs[2 * MaxLinks];
static int GuardCount;

static void Guard(uid_t owner, TReason reason, const struct stat *linkDir)
{
    if (owner == 0 || owner == geteuid())
        return;
    for (int i = 0; i < GuardCount; i++)
        if (Guards[i] == static_cast<long>(owner) &&
            (GuardReasons[i] != RsnPlantedLink ||
             (reason == RsnPlantedLink && GuardDirs[i].st_dev == linkDir->st_dev &&
              GuardDirs[i].st_ino == linkDir->st_ino)))
            return;
    if (GuardCount < 2 * MaxLinks) {
        GuardReasons[GuardCount] = reason;
        GuardDirs[GuardCount] = *linkDir;
        Guards[GuardCount++] = static_cast<long>(owner);
    }
}

static void GuardWithin(const struct stat *linkDir)
{
    if (GuardCount < 2 * MaxLinks) {
        GuardReasons[GuardCount] = RsnNamedLink;
        GuardDirs[GuardCount] = *linkDir;
        Guards[GuardCount++] = -1;  // no owner's files pass
    }
}

static Bool IsGuardDir(int i, const struct stat *dir)
{
    return ((GuardReasons[i] == RsnPlantedLink || GuardReasons[i] == RsnNamedLink) &&
            GuardDirs[i].st_dev == dir->st_dev && GuardDirs[i].st_ino == dir->st_ino) ? True : False;
}

static WalkEnd Guarded(WalkEnd end, int dir, const struct stat *file)
{
    if (GuardCount == 0 || end == WalkRefused)
        return end;
    struct stat here;
    if (DirStatus(dir, &here) != 0)
        return Failed(errno);
    for (int i = 0; i < GuardCount; i++) {
        if (GuardReasons[i] == RsnNamedLink) {
            if (!IsGuardDir(i, &here))
                return Refused(RsnNamedLink);
            continue;  // whose file it is, the rules for the last file say
        }
        if (static_cast<long>(here.st_uid) != Guards[i] && !IsGuardDir(i, &here))
            return Refused(GuardReasons[i], Guards[i], static_cast<long>(here.st_uid));
        if (end != WalkNoFile && static_cast<long>(file->st_uid) != Guards[i])
            return Refused(GuardReasons[i], Guards[i], static_cast<long>(file->st_uid));
    }
    return end;
}

static WalkEnd Walk(const char *name, int *dir, char *last, struct stat *st, Bool *mounted,
                    int *stream);

WalkEnd WalkGuarded(WalkEnd end, int dir, const struct stat *st)
{
    return Guarded(end, dir, st);
}

WalkEnd WalkOutput(const char *name, int *dir, char *last, struct stat *st, Bool *mounted,
                   int *stream)
{
    GuardCount = 0;
    WalkEnd end = Walk(name, dir, last, st, mounted, stream);
    return Guarded(end, *dir, st);
}

static WalkEnd Walk(const char *name, int *dir, char *last, struct stat *st, Bool *mounted,
                    int *stream)
{
    if (*name == '\0')
        return Refused(RsnNoName);
    *dir = AT_FDCWD;
    *mounted = False;
    const char *rest = name;
    Bool inPath = False;  // rest lies at the end of Path
    int links = 0;
    // Others may have given a directory on the way its name: it was in one they may write
    // without the sticky bit, where they may rename anything, or in another user's own, or
    // reached by a link that they may have named so. A link at the output's name past it is
    // held as one they named.
    Bool renamedOnTheWay = False;
    for (;;) {
        if (*rest == '/') {
            while (*rest == '/')
                rest++;
            if (!Enter(dir, open("/", DirFlags)))
                return Failed(errno);
        }
        // "dir/" and "." name a directory, which no file can replace.
        if (*rest == '\0')
            return Refused(RsnDirectory);
        std::size_t compLen = 0;
        while (rest[compLen] != '\0' && rest[compLen] != '/')
            compLen++;
        const char *after = rest + compLen;
        while (*after == '/')
            after++;
        Bool isLast = *after == '\0' && rest[compLen] == '\0' ? True : False;
        if (compLen > NameMax)
            return Failed(ENAMETOOLONG);
        std::memcpy(last, rest, compLen);
        last[compLen] = '\0';
        if (std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
            if (isLast)
                return Refused(RsnDirectory);
            // ".." is the parent of the directory the walk stands in, as the kernel has it.
            if (last[1] == '.' && !Enter(dir, openat(*dir, "..", DirFlags)))
                return Failed(errno);
            rest = after;
            continue;
        }
        if (!isLast && !renamedOnTheWay) {
            struct stat parent;
            if (DirStatus(*dir, &parent) != 0)
                return Failed(errno);
            // Another user's own directory is theirs to rearrange, sticky or not.
            renamedOnTheWay =
                ((OthersMayName(*dir, &parent) && (parent.st_mode & S_ISVTX) == 0) || OthersDir(&parent)) ? True : False;
        }
        if (!isLast) {
            if (Enter(dir, openat(*dir, last, DirFlags | O_NOFOLLOW))) {
                rest = after;
                continue;
            }
            if (errno != ENOTDIR && errno != ELOOP)
                return Failed(errno);
        }
        if (StatAt(*dir, last, st, mounted) != 0)
            return (isLast && errno == ENOENT) ? WalkNoFile : Failed(errno);
        if (!S_ISLNK(st->st_mode))
            return isLast ? WalkFile : Failed(ENOTDIR);
        if (++links > MaxLinks)
            return Refused(RsnTooManyLinks);
        Bool inProc = False;
        uid_t planter = 0;
        Bool named = False;
        struct stat linkDir;
        long textLen = ReadTrustedLink(*dir, last, &inProc, &linkDir, &planter, &named);
        if (textLen < 0)
            return WalkRefused;
        Guard(linkDir.st_uid, RsnOthersLink, &linkDir);
        Guard(planter, RsnPlantedLink, &linkDir);
        if (isLast && (named || renamedOnTheWay))
            GuardWithin(&linkDir);
        if (named)
            renamedOnTheWay = True;
        if (inProc) {
            // A link of /proc names an open file, not a path: its text is never followed.
            // The kernel follows it from here, to the file itself.
            if (!isLast) {
                if (!Enter(dir, openat(*dir, last, DirFlags)))
                    return Failed(errno);
                rest = after;
                continue;
            }
            if (fstatat(*dir, last, st, 0) != 0)
                return Failed(errno);
            *stream = OwnStream(*dir, last, st);
            if (*stream < 0)
                return WalkRefused;
            return *stream > 0 ? WalkOwnStream : WalkProcLink;
        }
        // The link's text takes its place in what is left; a relative one goes on from the
        // link's own directory.
        const char *tail = rest + compLen;  // "" or "/..."
        std::size_t tailLen = std::strlen(tail);
        if (static_cast<std::size_t>(textLen) + tailLen >= sizeof Path)
            return Refused(RsnPathTooLong);
        char *start = Path + sizeof Path - 1 - tailLen - static_cast<std::size_t>(textLen);
        if (!inPath)
            std::memcpy(start + textLen, tail, tailLen + 1);  // in Path already otherwise
        std::memcpy(start, LinkText, static_cast<std::size_t>(textLen));
        rest = start;
        inPath = True;
    }
}

// The rules of the kernel for a directory that is sticky and writable by others or by a
// group, applied at their strictest whatever its settings (fs.protected_regular,
// fs.protected_fifos, fs.protected_hardlinks) say: another user's file there may have been
// put there to be written by us, and so may a file with a second name. In another user's
// own directory, a second name of someone else's file may have been made to be written.
Bool LastFileMayBeUsed(const struct stat *dirStatus, const struct stat *file, uid_t me)
{
    if (SharedDir(dirStatus)) {
        if (file->st_uid != me && file->st_uid != dirStatus->st_uid) {
            Why(RsnSharedFile, static_cast<long>(file->st_uid));
            return False;
        }
        if (file->st_nlink > 1) {
            Why(RsnSharedNames, static_cast<long>(file->st_nlink));
            return False;
        }
    }
    if (OthersDir(dirStatus) && file->st_uid != dirStatus->st_uid && file->st_nlink > 1) {
        Why(RsnOthersNames, static_cast<long long>(file->st_uid), static_cast<long long>(file->st_nlink),
            static_cast<long long>(dirStatus->st_uid));
        return False;
    }
    return True;
}

// In a sticky directory, such as /tmp, only root and the owners of the file or the
// directory may rename over someone else's file.
Bool MayReplaceThere(const struct stat *dirStatus, const struct stat *file, uid_t me)
{
    return (me != 0 && me != file->st_uid && (dirStatus->st_mode & S_ISVTX) != 0 && me != dirStatus->st_uid)
               ? False
               : True;
}
