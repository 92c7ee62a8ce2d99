// POSIX hosts: what a replaced output keeps. The temporary that takes the old file's place
// gets its owner and group, its permission bits and its extended attributes, the
// access-control list among them. Where the system forbids the new file one of them, the
// old file is written in place instead, which keeps everything; any other failure refuses
// the output before the input is even analysed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix.h"

// What the system may forbid a new file that the old one was allowed: an owner only root
// may give, an attribute of a kind this file system or this user may not set.
static Bool Forbidden(int error)
{
    return (error == EPERM || error == EACCES || error == ENOTSUP) ? True : False;  // ENOTSUP is EOPNOTSUPP
}

static Carried Failure(TReason reason, int error)
{
    if (Forbidden(error))
        return CarriedNot;
    WhyError(reason, error);
    return CarriedFailed;
}

// The old file opened for reading its attributes, checked to be the file examined; -1 when
// it may not be read (its attributes are then read by name), -2 on any other failure.
static int OpenExamined(int dir, const char *name, const struct stat *old)
{
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno != EACCES && errno != EPERM)
        return -2;
    struct stat now;
    if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != old->st_dev || now.st_ino != old->st_ino)) {
        close(fd);
        errno = EAGAIN;  // another file took the name since it was examined
        return -2;
    }
    return fd;
}

// The old file's extended attributes onto temp (calls_linux.cpp).
static Carried CopyAttributes(int temp, int oldFd, const char *path)
{
    TReason failed = RsnNone;
    int error = CopyExtendedAttributes(temp, oldFd, path, &failed);
    return error == 0 ? CarriedAll : Failure(failed, error);
}

// The old file's attributes, through its own descriptor where it may be read, else by a
// name that needs no permission to read it: there are no calls for attributes relative to
// a directory, so one in another directory is named through /proc.
static Carried CarryExtended(int temp, int dir, const char *name, const struct stat *old)
{
    int oldFd = OpenExamined(dir, name, old);
    if (oldFd == -2 && errno == EAGAIN) {
        Why(RsnSwapped);
        return CarriedStale;
    }
    if (oldFd == -2) {
        WhyError(RsnReadAttrs, errno);  // no descriptor, no memory: a fault, not a refusal
        return CarriedFailed;
    }
    if (WriteForbidden(oldFd)) {
        close(oldFd);
        Why(RsnImmutable);
        return CarriedFailed;
    }
    char inDir[32 + NameMax];
    const char *path = name;
    if (oldFd < 0 && dir != AT_FDCWD) {
        if (!NameThroughDir(dir, name, inDir, sizeof inDir))
            return CarriedNot;
        path = inDir;
    }
    Carried carried = CopyAttributes(temp, oldFd, path);
    if (oldFd >= 0)
        close(oldFd);
    return carried;
}

Carried CarryOver(int temp, int dir, const char *name, const struct stat *old)
{
    if (fchown(temp, old->st_uid, old->st_gid) != 0) {
        struct stat now;  // a file system without owners may refuse even a change to nothing
        int error = errno;
        if (fstat(temp, &now) != 0 || now.st_uid != old->st_uid || now.st_gid != old->st_gid)
            return Failure(RsnCarryOwner, error);
    }
    // A default access-control list of the directory would give the new file one that the
    // old file may not have had; the old file's own, if any, is copied below.
    int error = DropAccessList(temp);
    if (error != 0)
        return Failure(RsnCarryAttrs, error);
    // After the owner, which clears set-ID bits: until the last write, the temporary is
    // written by nobody but us and the old file's owner.
    if (fchmod(temp, old->st_mode & TempModeBits) != 0)
        return Failure(RsnCarryMode, errno);
    // An access-control list sets the bits of the group and others, its mask among them:
    // it comes with their write held back, as the mode's (a mask without write keeps the
    // list's named users and groups from writing too).
    return CarryExtended(temp, dir, name, old);
}
