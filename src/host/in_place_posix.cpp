// POSIX hosts: the primitives for an output written in place (host.h, 3 and 4): its lock,
// a look at it before its first change, its room and its reservation, the cut, and what
// the end gives back. The file itself was found and opened by output_posix.cpp.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host.h"
#include "posix.h"

// The regular file written in place as it was before its first change, and the set-ID bits
// that come back after its last write.
static struct stat BeforeWriting;
static mode_t SetIdBits = 0;

int HostTryLock(std::FILE *output)
{
    int fd = fileno(output);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;  // the look that follows says what is wrong; a device needs no lock
    // A file system without locks goes on without.
    int error = LockWhole(fd);
    return (error == EWOULDBLOCK || error == EINTR) ? EWOULDBLOCK : 0;
}

void HostPause(int milliseconds)
{
    const struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

int HostLookAtOpen(std::FILE *output, OutputNow *now)
{
    if (fstat(fileno(output), &BeforeWriting) != 0)
        return errno;
    now->regular = S_ISREG(BeforeWriting.st_mode) ? True : False;
    if (!now->regular)
        return 0;
    // The kernel clears the set-ID bits of a file that is written; its owner gets them back
    // after the last write. Not where others may write it too: their writes meanwhile clear
    // the bits as a safeguard, which giving them back would undo.
    SetIdBits = SetIdBitsKept(&BeforeWriting, geteuid());
    now->size = static_cast<long long>(BeforeWriting.st_size);
    // Its status cannot tell whether every block of its data is there: blocks kept past its
    // end, and blocks of extended attributes, are counted as if they held data and may
    // stand in for holes. So it is never taken for a file without holes.
    now->allocated = 0;
    return 0;
}

// Only its owner and root may set a file's time stamps to what they were.
Bool HostTimesRestorable()
{
    uid_t me = geteuid();
    return (me == 0 || me == BeforeWriting.st_uid) ? True : False;
}

int HostSizeLimit(long long length)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<unsigned long long>(length) > limit.rlim_cur)
        return EFBIG;
    return 0;
}

// The room an output written in place needs where it is not reserved: the whole new
// output, whatever the old file holds (its status cannot tell which of its blocks hold
// data), and a margin that no file system's bookkeeping for it can use up. An output has
// 131,080 bytes at most; blocks have 64 kB at most (ext4, XFS and btrfs make none larger).
// The last block of data may hold a single byte: a block. Each piece of the data needs a
// record of 16 bytes at most (ext2's pointer, ext4's extent, XFS's record), and at worst
// every block is a piece of its own. From 4 kB blocks up that is 33 records, one block;
// in 512-byte blocks, 257 records, 11 blocks. The levels above them take a block, and an
// attribute that the system adds (a label, a hash) one more. Four blocks of 64 kB cover
// every block size; small blocks need 16 kB at most. Journals and logs are made in advance,
// and delayed allocation reserves from the same free count.
const long long BookkeepingMargin = 4LL * 65536;

// Whether the file system reports room for the whole new output of length bytes and the
// margin. Only the room that every user may use counts: the blocks kept back (for root,
// for the user that tune2fs names, ext4's own) may not be ours, whoever we are. A file
// with an extent size hint (XFS's extsize, inherited from its directory) is given whole
// extents of that size, and copies on write in extents of its own hint: both are added.
int HostRoomFor(std::FILE *output, long long length)
{
    struct statvfs fs;
    if (fstatvfs(fileno(output), &fs) != 0)
        return errno;  // room that cannot be seen is not there
    unsigned long long unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    unsigned long long needed =
        static_cast<unsigned long long>(length + BookkeepingMargin + AllocationHints(fileno(output)));
    return (unit != 0 && (needed + unit - 1) / unit <= fs.f_bavail) ? 0 : ENOSPC;
}

// The room is looked at first in any case: a file system that copies on write (btrfs)
// reserves nothing over blocks the file has already, and a reservation that succeeds
// there would promise room that is not there. The reservation is still made where it holds.
int HostReserve(std::FILE *output, long long length)
{
    int error = HostRoomFor(output, length);
    if (error == 0)
        error = ReserveRoom(fileno(output), length);
    return error == EOPNOTSUPP ? 0 : error;
}

int HostCut(std::FILE *output, long long length)
{
    return ftruncate(fileno(output), static_cast<off_t>(length)) != 0 ? errno : 0;
}

int HostCutToWritten(std::FILE *output)
{
    int fd = fileno(output);
    off_t written = lseek(fd, 0, SEEK_CUR);
    if (written < 0 || ftruncate(fd, written) != 0)
        return errno;
    return 0;
}

int HostFlushInPlace(std::FILE *output)
{
    if (std::fflush(output) != 0 || fdatasync(fileno(output)) != 0)
        return errno;
    return 0;
}

void HostPutTimesBack(std::FILE *output)
{
    const struct timespec times[2] = {BeforeWriting.st_atim, BeforeWriting.st_mtim};
    (void)futimens(fileno(output), times);
}

const struct stat *OutputBeforeWriting()
{
    return &BeforeWriting;
}

void HostGiveSetIdBitsBack(std::FILE *output)
{
    if (SetIdBits != 0)
        (void)fchmod(fileno(output), BeforeWriting.st_mode & 07777);
}
