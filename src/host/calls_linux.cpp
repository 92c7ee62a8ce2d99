// Calls that are Linux's alone, each with what another POSIX system does without them: a
// port to a BSD or macOS starts here (and at the walk's /proc links and kcmp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "posix.h"

Bool WriteForbiddenByName(int dir, const char *name)
{
#ifdef STATX_ATTR_APPEND
    struct statx flags;
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW, 0, &flags) == 0 &&
        (flags.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0)
        return True;
#else
    (void)dir;
    (void)name;  // the write itself will fail
#endif
    return False;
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

int ReserveRoom(int fd, long long length)
{
#ifdef __linux__
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return errno;
#else
    (void)fd;  // posix_fallocate would set the length, and write zeros where it cannot reserve
    (void)length;
#endif
    return 0;
}
