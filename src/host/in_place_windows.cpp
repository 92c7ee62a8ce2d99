// Windows hosts: the output written in place (host.h): a device, or an old file that a new
// one cannot stand in for, locked, reserved and cut through its handle.
#include <io.h>

#include <cstring>
#include <cwchar>

#include "host.h"
#include "host/decide_windows.h"
#include "windows_host.h"

static LONGLONG WrittenSize;  // an old file written in place: its length before writing starts

std::FILE *HostOpenInPlace()
{
    if (Device) {
        HANDLE device = CreateFileW(OutPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            WhyError(RsnOpenOutput, static_cast<int>(GetLastError()));
            return nullptr;
        }
        return StreamOf(device, False, RsnOpenOutput);
    }
    // Opened as it is: it loses its bytes only when writing starts.
    HANDLE file = Old;
    Old = INVALID_HANDLE_VALUE;
    return StreamOf(file, False, RsnOpenOutput);
}

// The free space where the file system takes no reservation (wine's, for one), asked of
// the volume through the file's handle (what GetDiskFreeSpaceExW asks of a path): no path
// is looked up once the output is examined.
static DWORD CheckFreeSpace(HANDLE file, LONGLONG needed)
{
    struct FullSize {  // FILE_FS_FULL_SIZE_INFORMATION
        LARGE_INTEGER total, callerAvailable, actualAvailable;
        ULONG sectorsPerUnit, bytesPerSector;
    } size;
    const int fullSizeInformation = 7;  // FileFsFullSizeInformation
    typedef LONG(NTAPI * QueryVolumeFn)(HANDLE, PVOID, PVOID, ULONG, int);
    QueryVolumeFn query = reinterpret_cast<QueryVolumeFn>(NtCall("NtQueryVolumeInformationFile"));
    ULONG_PTR io[2];  // IO_STATUS_BLOCK
    if (query == nullptr || query(file, io, &size, sizeof size, fullSizeInformation) < 0)
        return 0;  // unknown: the writes will tell
    ULONGLONG free = static_cast<ULONGLONG>(size.callerAvailable.QuadPart) * size.sectorsPerUnit *
                     size.bytesPerSector;
    return free < static_cast<ULONGLONG>(needed) ? ERROR_DISK_FULL : 0;
}

HANDLE HandleOf(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

int HostTryLock(std::FILE *output)
{
    HANDLE handle = HandleOf(output);
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return 0;
    // The whole file, and all past its end: other handles may neither read nor write it
    // while this run writes. A file system without locks goes on without.
    OVERLAPPED from {};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &from))
        return 0;
    DWORD error = GetLastError();
    return (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) ? static_cast<int>(error) : 0;
}

void HostPause(int milliseconds)
{
    Sleep(static_cast<DWORD>(milliseconds));
}

int HostLookAtOpen(std::FILE *output, OutputNow *now)
{
    HANDLE handle = HandleOf(output);
    now->regular = GetFileType(handle) == FILE_TYPE_DISK ? True : False;
    if (!now->regular)
        return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return static_cast<int>(GetLastError());
    now->size = WrittenSize = size.QuadPart;
    // A file below its length in storage is cut by an allocation below it: a file is
    // reserved only where it is shorter than the new one.
    now->allocated = size.QuadPart;
    return 0;
}

Bool HostTimesRestorable()
{
    return True;  // nothing moves them: there is nothing to put back
}

int HostSizeLimit(long long)
{
    return 0;
}

int HostRoomFor(std::FILE *output, long long length)
{
    return static_cast<int>(CheckFreeSpace(HandleOf(output), length - WrittenSize));
}

int HostReserve(std::FILE *output, long long length)
{
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = length;
    DWORD error = SetFileInformationByHandle(HandleOf(output), FileAllocationInfo, &room, sizeof room)
                      ? 0
                      : GetLastError();
    if (error != 0 && Unsupported(error))
        error = CheckFreeSpace(HandleOf(output), length - WrittenSize);
    return static_cast<int>(error);
}

static DWORD CutAt(HANDLE file, LARGE_INTEGER length)
{
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile = length;
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) ? 0 : GetLastError();
}

int HostCut(std::FILE *output, long long length)
{
    LARGE_INTEGER at;
    at.QuadPart = length;
    return static_cast<int>(CutAt(HandleOf(output), at));
}

// A file written in place whose writing failed keeps what was written and nothing after.
int HostCutToWritten(std::FILE *output)
{
    HANDLE written = HandleOf(output);
    LARGE_INTEGER here, zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(written, zero, &here, FILE_CURRENT))
        return static_cast<int>(GetLastError());
    return static_cast<int>(CutAt(written, here));
}

// Closing the file hands its writes to the system, as the Windows host has always done.
int HostFlushInPlace(std::FILE *)
{
    return 0;
}

void HostPutTimesBack(std::FILE *) {}

void HostGiveSetIdBitsBack(std::FILE *) {}
