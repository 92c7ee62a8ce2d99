// Calls that are Linux's alone (statx, FS_IOC_GETFLAGS, fallocate, O_PATH, /proc, kcmp),
// each with what another POSIX system does without them: a port to a BSD or macOS starts
// here, and finds the rest of the POSIX host written to POSIX alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif
#endif

#include "posix.h"

Bool WriteForbiddenByName(int dir, const char *name, Bool follow)
{
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx flags;
    if (statx(dir, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, 0, &flags) == 0 &&
        (flags.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0)
        return True;
#else
    (void)dir;
    (void)name;  // the write itself will fail
    (void)follow;
#endif
    return False;
}

int DirStatusAndFlags(int dir, struct stat *st, Bool *namesFixed)
{
    *namesFixed = False;
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx sx;
    if (statx(dir, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0) {
        *st = {};
        st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        st->st_ino = static_cast<ino_t>(sx.stx_ino);
        st->st_mode = static_cast<mode_t>(sx.stx_mode);
        st->st_nlink = static_cast<nlink_t>(sx.stx_nlink);
        st->st_uid = static_cast<uid_t>(sx.stx_uid);
        st->st_gid = static_cast<gid_t>(sx.stx_gid);
        st->st_size = static_cast<off_t>(sx.stx_size);
        *namesFixed = (sx.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0 ? True : False;
        return 0;
    }
    if (errno != ENOSYS)
        return -1;
#endif
    return DirStatus(dir, st);  // no flags seen: a temporary that cannot go is named
}

Bool WriteForbidden(int fd)
{
#ifdef FS_IOC_GETFLAGS
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
        return True;
#else
    (void)fd;
#endif
    return False;
}

int LockWhole(int fd)
{
#ifdef F_OFD_SETLK
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;  // from the start, and l_len 0: to whatever end it gets
    if (fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return 0;
    return (errno == EAGAIN || errno == EACCES) ? EWOULDBLOCK : errno;
#else
    // A process's own lock, which another descriptor of the same process does not see: one
    // conversion has only one.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) == 0)
        return 0;
    return (errno == EAGAIN || errno == EACCES) ? EWOULDBLOCK : errno;
#endif
}

Bool CopiesUpOnWrite(int fd)
{
#ifdef __linux__
    const long overlay = 0x794c7630;  // OVERLAYFS_SUPER_MAGIC
    struct statfs fs;
    return (fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == overlay) ? True : False;
#else
    (void)fd;
    return False;
#endif
}

int ReserveRoom(int fd, long long length)
{
#ifdef __linux__
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0)
        return (errno == EOPNOTSUPP || errno == ENOSYS) ? EOPNOTSUPP : errno;
    return 0;
#else
    (void)fd;  // posix_fallocate would set the length, and write zeros where it cannot reserve
    (void)length;
    return EOPNOTSUPP;
#endif
}

long long AllocationHints(int fd)
{
#if defined(__linux__) && defined(FS_IOC_FSGETXATTR)
    struct fsxattr hints;
    if (ioctl(fd, FS_IOC_FSGETXATTR, &hints) == 0)
        return static_cast<long long>(hints.fsx_extsize) + static_cast<long long>(hints.fsx_cowextsize);
#else
    (void)fd;
#endif
    return 0;
}

Bool NamesOthersInAccessList(int dir)
{
#ifdef __linux__
    // "system.posix_acl_access": a 4-byte version, then 8-byte entries of a 16-bit tag, a
    // 16-bit permission and a 32-bit id, little-endian. Tags 2 and 8 name a user, a group.
    // Read through a descriptor of its own, as one held to walk (O_PATH) reads no attribute.
    int readable = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return True;  // a list that cannot be read may name anyone
    unsigned char list[4 + 8 * 64];
    ssize_t size = fgetxattr(readable, "system.posix_acl_access", list, sizeof list);
    int error = errno;
    (void)close(readable);
    if (size < 0)  // none, or none on this file system; one too long names others
        return (error == ENODATA || error == ENOTSUP) ? False : True;  // ENOTSUP is EOPNOTSUPP
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        unsigned tag = static_cast<unsigned>(list[at] | (list[at + 1] << 8));
        if (tag == 0x02 || tag == 0x08)
            return True;
    }
#else
    (void)dir;
#endif
    return False;
}

int StatAt(int dir, const char *name, struct stat *st, Bool *mounted)
{
    *mounted = False;
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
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
    st->st_size = static_cast<off_t>(sx.stx_size);
    st->st_mtim.tv_sec = sx.stx_mtime.tv_sec;
    st->st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
    if ((sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        *mounted = True;
    return 0;
#else
    return fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW);  // a file mounted over another is not seen
#endif
}

int OpenLink(int dir, const char *name)
{
#ifdef __linux__
    return openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    (void)dir;
    (void)name;
    errno = ENOTSUP;
    return -1;
#endif
}

long ReadOpenLink(int link, char *text, std::size_t size)
{
#ifdef __linux__
    return static_cast<long>(readlinkat(link, "", text, size));
#else
    (void)link;
    (void)text;
    (void)size;
    errno = ENOTSUP;
    return -1;
#endif
}

Bool InProc(int fd, Bool *inProc)
{
#ifdef __linux__
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return False;
    *inProc = static_cast<long>(fs.f_type) == PROC_SUPER_MAGIC ? True : False;
#else
    (void)fd;
    *inProc = False;
#endif
    return True;
}

long SameOpenFileByKernel(long task, int own, long fd)
{
#ifdef __linux__
    const long kcmpFile = 0;  // KCMP_FILE: whether two descriptors share one open file
    return syscall(SYS_kcmp, static_cast<long>(getpid()), task, kcmpFile, static_cast<long>(own), fd);
#else
    (void)task;
    (void)own;
    (void)fd;
    errno = ENOSYS;
    return -1;
#endif
}

long ThreadId()
{
#ifdef __linux__
    return static_cast<long>(gettid());
#else
    return static_cast<long>(getpid());
#endif
}

Bool NameThroughDir(int dir, const char *name, char *path, std::size_t size)
{
#ifdef __linux__
    int len = std::snprintf(path, size, "/proc/self/fd/%d/%s", dir, name);
    return (len >= 0 && static_cast<std::size_t>(len) < size && access("/proc/self/fd", X_OK) == 0) ? True
                                                                                                   : False;
#else
    (void)dir;
    (void)name;
    (void)path;
    (void)size;
    return False;
#endif
}

int DropAccessList(int temp)
{
#ifdef __linux__
    if (fremovexattr(temp, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP)
        return errno;
#else
    (void)temp;
#endif
    return 0;
}

#ifdef __linux__
// Names and values are at most 64 kB each on Linux. Touched only when the old file has
// attributes.
static char AttrNames[65536];
static char AttrValue[65536];
#endif

#ifdef __linux__
// An access-control list as the kernel stores it (system.posix_acl_access): a version (2),
// then entries of a tag, the permissions and an id, little-endian. Write is cleared from the
// mask and others, and from the owning group where there is no mask, whose bits are the
// mode's group bits: nobody but the owner may write the file until the mode is given back.
// A list of another form is left as it is, for the kernel to refuse.
static void HoldWriteBack(char *value, std::size_t size)
{
    const std::size_t head = 4, entry = 8;
    const unsigned tagGroupObj = 0x04, tagMask = 0x10, tagOther = 0x20, permWrite = 0x02;
    auto byteAt = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(value[at])); };
    if (size < head || (size - head) % entry != 0 || byteAt(0) != 2 || byteAt(1) != 0 || byteAt(2) != 0 ||
        byteAt(3) != 0)
        return;
    Bool masked = False;
    for (std::size_t at = head; at < size; at += entry)
        if ((byteAt(at) | (byteAt(at + 1) << 8)) == tagMask)
            masked = True;
    for (std::size_t at = head; at < size; at += entry) {
        unsigned tag = byteAt(at) | (byteAt(at + 1) << 8);
        if (tag == tagMask || tag == tagOther || (tag == tagGroupObj && !masked))
            value[at + 2] = static_cast<char>(byteAt(at + 2) & ~permWrite);
    }
}
#endif

int CopyExtendedAttributes(int temp, int oldFd, const char *path, TReason *failed)
{
#ifdef __linux__
    ssize_t len = oldFd >= 0 ? flistxattr(oldFd, AttrNames, sizeof AttrNames)
                             : llistxattr(path, AttrNames, sizeof AttrNames);
    if (len < 0) {
        *failed = RsnReadAttrs;
        return errno == ENOTSUP ? 0 : errno;
    }
    for (const char *name = AttrNames; name < AttrNames + len; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "security.", 9) == 0)
            continue;
        ssize_t size = oldFd >= 0 ? fgetxattr(oldFd, name, AttrValue, sizeof AttrValue)
                                  : lgetxattr(path, name, AttrValue, sizeof AttrValue);
        if (size < 0) {
            *failed = RsnReadAttrs;
            return errno;
        }
        if (std::strcmp(name, "system.posix_acl_access") == 0)
            HoldWriteBack(AttrValue, static_cast<std::size_t>(size));
        if (fsetxattr(temp, name, AttrValue, static_cast<std::size_t>(size), 0) != 0) {
            *failed = RsnCarryAttrs;
            return errno;
        }
    }
#else
    (void)temp;
    (void)oldFd;
    (void)path;
    (void)failed;
#endif
    return 0;
}

void AddLibrarySignals(sigset_t *set)
{
#if defined(__linux__) && defined(SIGRTMIN)
    // The kernel's first real-time signal is 32; the C library's own run up to its SIGRTMIN.
    // sigaddset refuses them: the bits are set as the kernel reads them, one per signal
    // from the start of the set in unsigned longs.
    const int bits = 8 * static_cast<int>(sizeof(unsigned long));
    unsigned long words[sizeof(sigset_t) / sizeof(unsigned long)];
    std::memcpy(words, set, sizeof words);
    for (int sig = 32; sig < SIGRTMIN; sig++)
        words[(sig - 1) / bits] |= 1UL << ((sig - 1) % bits);
    std::memcpy(set, words, sizeof words);
#else
    (void)set;
#endif
}

void BlockSignals(int how, const sigset_t *set, sigset_t *saved)
{
#ifdef __linux__
#ifdef __mips__
    const long kernelSetSize = 16;  // 128 signals
#else
    const long kernelSetSize = 8;  // 64 signals
#endif
    (void)syscall(SYS_rt_sigprocmask, static_cast<long>(how), set, saved, kernelSetSize);
#else
    (void)sigprocmask(how, set, saved);
#endif
}
