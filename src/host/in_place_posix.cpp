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

// The blocks that map data blocks of a file, as ext2 lays them out: the first 12 are named
// in the inode itself; the next `pointers` by one indirect block; the next pointers² by a
// double-indirect block and one indirect block per `pointers` of them; beyond, a
// triple-indirect block with its double-indirect and indirect blocks.
static long long MappingBlocks(long long data, long long pointers)
{
    long long map = 0;
    long long rest = data - 12;
    if (rest <= 0)
        return 0;
    map += 1;  // the indirect block
    rest -= pointers;
    if (rest <= 0)
        return map;
    long long twice = rest < pointers * pointers ? rest : pointers * pointers;
    map += 1 + (twice + pointers - 1) / pointers;  // the double-indirect block and its own
    rest -= twice;
    if (rest <= 0)
        return map;
    long long doubles = (rest + pointers * pointers - 1) / (pointers * pointers);
    return map + 1 + doubles + (rest + pointers - 1) / pointers;  // the triple-indirect level
}

// The blocks of a file of size bytes without holes: its data and the blocks that map them.
static long long WholeFileBlocks(long long size, long long block)
{
    long long data = (size + block - 1) / block;
    return data + MappingBlocks(data, block / 4 > 0 ? block / 4 : 1);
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

// Whether the file system reports room for a whole file of length bytes: its data and the
// blocks that map them. What the old file holds is not taken off: its status cannot tell
// which of its blocks hold its data (blocks kept past its end and blocks of extended
// attributes count too), so a run that passes never runs out of room for its own blocks.
// Only the room that every user may use counts: the blocks kept back (for root, for the
// user that tune2fs names, ext4's own) may not be ours, whoever we are.
int HostRoomFor(std::FILE *output, long long length)
{
    struct statvfs fs;
    if (fstatvfs(fileno(output), &fs) != 0 || fs.f_bsize == 0 || fs.f_frsize == 0)
        return 0;  // the reservation will tell
    long long block = static_cast<long long>(fs.f_bsize);
    unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    return static_cast<unsigned long long>(WholeFileBlocks(length, block) * block) <= room ? 0 : ENOSPC;
}

int HostReserve(std::FILE *output, long long length)
{
    int error = ReserveRoom(fileno(output), length);
    return error == EOPNOTSUPP ? HostRoomFor(output, length) : error;
}

int HostCut(std::FILE *output, long long length)
{
    return ftruncate(fileno(output), static_cast<off_t>(length)) != 0 ? errno : 0;
}

void HostCutToWritten(std::FILE *output)
{
    int fd = fileno(output);
    off_t written = lseek(fd, 0, SEEK_CUR);
    if (written >= 0)
        (void)ftruncate(fd, written);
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
