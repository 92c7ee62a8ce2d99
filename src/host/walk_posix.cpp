// POSIX hosts: the walk of the output's path. The tool resolves the name itself, one
// component at a time, holding each directory as a descriptor: the kernel is never handed
// a path of more than one component, so no name met on the way can be swapped for another
// between a check and its use, and every symbolic link passes one rule first.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix.h"

#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif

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

Bool SharedDir(int dir, struct stat *st)
{
    if (DirStatus(dir, st) != 0) {
        *st = {};
        st->st_uid = static_cast<uid_t>(-1);  // nobody's: trusted with nothing
        return True;
    }
    return (st->st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) ? True : False;
}

int StatAt(int dir, const char *name, struct stat *st, Bool *mounted)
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

static WalkEnd Refused(TReason reason, long value = 0)
{
    Why(reason, value);
    return WalkRefused;
}

static WalkEnd Failed(int error)
{
    WhyError(RsnWalk, error);
    return WalkRefused;
}

// Reads the link dir/name, whose status is link, into LinkText after the rule for shared
// directories: anyone may plant a link in a directory that is sticky and writable by
// others (/tmp), so there only the links of the effective user and of the directory's
// owner are followed. Linux applies the same rule when fs.protected_symlinks is set; we
// apply it whatever that says. The link is read through a descriptor of its own, so that
// the text read is that of the link whose owner was checked. The text's length, or -1.
static long ReadTrustedLink(int dir, const char *name, Bool *inProc)
{
    int link = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) {
        Failed(errno);
        return -1;
    }
    struct stat st, shared;
    struct statfs fs;
    long len = -1;
    if (fstat(link, &st) != 0 || fstatfs(link, &fs) != 0) {
        Failed(errno);
    } else if (!S_ISLNK(st.st_mode)) {
        Failed(EAGAIN);  // replaced while we looked
    } else if (st.st_uid != geteuid() && SharedDir(dir, &shared) && st.st_uid != shared.st_uid) {
        Refused(RsnSharedLink, static_cast<long>(st.st_uid));
    } else {
        *inProc = static_cast<long>(fs.f_type) == PROC_SUPER_MAGIC ? True : False;
        ssize_t got = readlinkat(link, "", LinkText, sizeof LinkText);
        if (got <= 0 || static_cast<std::size_t>(got) == sizeof LinkText)
            Failed(got < 0 ? errno : ENAMETOOLONG);
        else
            len = static_cast<long>(got);
    }
    close(link);
    return len;
}

// Whether dir/name, a link of /proc, names our own standard output or error: dir is our
// descriptors' directory and name the descriptor's number.
static int OwnStream(int dir, const char *name)
{
    if (std::strcmp(name, "1") != 0 && std::strcmp(name, "2") != 0)
        return -1;
    struct stat here, ours;
    int fds = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    Bool same = (fds >= 0 && fstat(fds, &ours) == 0 && DirStatus(dir, &here) == 0 &&
                 here.st_dev == ours.st_dev && here.st_ino == ours.st_ino)
                    ? True
                    : False;
    if (fds >= 0)
        close(fds);
    return same ? name[0] - '0' : -1;
}

WalkEnd WalkOutput(const char *name, int *dir, char *last, struct stat *st, Bool *mounted,
                   int *stream)
{
    *dir = AT_FDCWD;
    *mounted = False;
    const char *rest = name;
    Bool inPath = False;  // rest lies at the end of Path
    int links = 0;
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
        long textLen = ReadTrustedLink(*dir, last, &inProc);
        if (textLen < 0)
            return WalkRefused;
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
            *stream = OwnStream(*dir, last);
            return *stream >= 0 ? WalkOwnStream : WalkProcLink;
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
