// Windows hosts: the output's primitives (host.h). The temporary is created marked for
// deletion, so that a run killed outright leaves nothing; the mark is cleared only at the
// commit, which renames it through its handle over the old file in one step. The old
// output is opened at once with the access its replacement needs, so that one held open by
// another program is found before the input is read.
#define _CRT_RAND_S  // rand_s: numbers nobody can predict
#include <io.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host.h"
#include "windows_host.h"

// The output as HostExamineOutput found it: its path, and the old file opened with the
// access its replacement needs, held until the commit; the temporary while there is one.
static Bool Device = False;  // a device by its reserved name
static wchar_t OutPath[SystemPathSize];
static HANDLE Old = INVALID_HANDLE_VALUE;
static BY_HANDLE_FILE_INFORMATION OldInfo;
static HANDLE Temp = INVALID_HANDLE_VALUE;
static wchar_t TempPath[SystemPathSize];
static Bool Replacing = False;  // the temporary takes an old file's place
static HANDLE Written = INVALID_HANDLE_VALUE;  // an old file written in place, once writing starts
static LONGLONG WrittenSize;  // its length before writing starts

// Not in every SDK's headers: the rename that replaces in one step, and its flags.
const FILE_INFO_BY_HANDLE_CLASS RenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
const DWORD RenameReplace = 0x1, RenamePosix = 0x2;

// The errors of a file system or a system that lacks a call: the caller does without it.
static Bool Unsupported(DWORD error)
{
    return (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED ||
            error == ERROR_INVALID_LEVEL)
               ? True
               : False;
}

static void CloseOld()
{
    if (Old != INVALID_HANDLE_VALUE)
        CloseHandle(Old);
    Old = INVALID_HANDLE_VALUE;
}

// The old output with this access, everything shared: a program that holds it open without
// sharing what we need makes it "in use". Virus scanners hold a new file for a moment, so
// a sharing violation is tried again for about a second.
static DWORD OpenOld(DWORD access)
{
    for (int tries = 0;; tries++) {
        Old = CreateFileW(OutPath, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD error = Old == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || tries == 5)
            return error;
        Sleep(200);
    }
}

// True when the name reaches the file through a link, a junction or a mount point: the
// handle's final path is not the path given. Replacing such a name would replace the link,
// and the file it leads to would keep the old output, or under some systems be deleted.
static Bool ThroughLink()
{
    static wchar_t final[SystemPathSize];
    if ((GetFileAttributesW(OutPath) & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return True;
    DWORD len = GetFinalPathNameByHandleW(Old, final, SystemPathSize, FILE_NAME_NORMALIZED);
    if (len == 0 || len >= SystemPathSize)
        return True;  // unknown: written in place, which is safe whatever it is
    return CompareStringOrdinal(final, -1, OutPath, -1, TRUE) == CSTR_EQUAL ? False : True;
}

Found HostExamineOutput(const char *name, OldFile *old)
{
    Device = False;
    // As on every host: no name names nothing, and a name that ends in a separator names a
    // directory, never a file that the system would make of it without the separator.
    std::size_t len = std::strlen(name);
    if (len == 0) {
        Why(RsnNoName);
        return FoundRefused;
    }
    if (name[len - 1] == '\\' || name[len - 1] == '/') {
        Why(RsnDirectory);
        return FoundRefused;
    }
    if (!SystemPath(name, OutPath, RsnWalk, &Device))
        return FoundRefused;
    if (Device)
        return FoundInPlace;
    // What the replacement needs: to write it, take its place, and read what it carries.
    DWORD error = OpenOld(GENERIC_WRITE | DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES);
    Bool writeOnly = False;
    if (error == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesW(OutPath);
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0) {
            error = OpenOld(GENERIC_WRITE | FILE_READ_ATTRIBUTES);  // may be written, not replaced
            writeOnly = True;
        }
    }
    if (error == ERROR_FILE_NOT_FOUND)
        return FoundNothing;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        Why(RsnInUse);
        return FoundRefused;
    }
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
        error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME) {
        WhyError(RsnWalk, static_cast<int>(error));
        return FoundRefused;
    }
    if (error == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesW(OutPath);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            Why(RsnDirectory);
        else
            Why(RsnNotWritable);
        return FoundRefused;
    }
    if (error != 0) {
        WhyNotOpened(RsnOpenOutput, error, OutPath);
        return FoundRefused;
    }
    if (GetFileType(Old) != FILE_TYPE_DISK)
        return FoundInPlace;  // a device named by a \\.\ name
    if (!GetFileInformationByHandle(Old, &OldInfo)) {
        WhyError(RsnOpenOutput, static_cast<int>(GetLastError()));
        CloseOld();
        return FoundRefused;
    }
    // Refused as the system refuses it to anyone but a backup program; an administrator,
    // or root under wine, could open it to write all the same.
    if ((OldInfo.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        Why(RsnNotWritable);
        CloseOld();
        return FoundRefused;
    }
    old->regular = True;
    old->names = static_cast<long long>(OldInfo.nNumberOfLinks);
    old->pinned = (writeOnly || (old->names == 1 && ThroughLink())) ? True : False;
    return FoundFile;
}

// The old file is held open from its examination on: no other file can take its name.
Found HostExamineAgain(OldFile *)
{
    return FoundRefused;
}

// Windows has no shared directories' rules, and a file that may not be written, or not
// replaced, was found when it was opened.
Bool HostMayUseThere()
{
    return True;
}

Bool HostMayWrite()
{
    return True;
}

int HostIsInput(std::FILE *input, int *error)
{
    if (Old == INVALID_HANDLE_VALUE || GetFileType(Old) != FILE_TYPE_DISK)
        return 0;
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (GetFileType(in) != FILE_TYPE_DISK)
        return 0;  // a device or a pipe is never a file on disk
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!GetFileInformationByHandle(in, &a) || !GetFileInformationByHandle(Old, &b)) {
        *error = static_cast<int>(GetLastError());
        return -1;
    }
    return (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
            a.nFileIndexLow == b.nFileIndexLow)
               ? 1
               : 0;
}

void HostForgetOutput()
{
    CloseOld();
    Written = INVALID_HANDLE_VALUE;
}

// Marks the temporary for deletion when its last handle closes, or clears the mark.
static DWORD MarkForDeletion(HANDLE file, Bool deleted)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)
               ? 0
               : GetLastError();
}

// A fresh, unpredictable name beside the output: ".exe2zorm-" and twelve letters or digits.
static Bool FreshName(wchar_t *name)
{
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";  // case-blind names
    std::wcscpy(name, OutPath);
    wchar_t *end = std::wcsrchr(name, L'\\') + 1;  // a full path has one
    if (static_cast<std::size_t>(end - name) + 23 > SystemPathSize)
        return False;
    std::wcscpy(end, L".exe2zorm-XXXXXXXXXXXX");
    for (wchar_t *x = end + 10; *x != L'\0'; x++) {
        unsigned int value;
        if (rand_s(&value) != 0)
            return False;
        *x = letters[value % (sizeof letters / sizeof *letters - 1)];
    }
    return True;
}

// The temporary under a fresh name, then its mark.
static DWORD MakeMarkedTemporary()
{
    for (int tries = 0; tries < 100; tries++) {
        if (!FreshName(TempPath))
            return ERROR_FILENAME_EXCED_RANGE;
        Temp = CreateFileW(TempPath, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (Temp != INVALID_HANDLE_VALUE)
            break;
        if (GetLastError() != ERROR_FILE_EXISTS)
            return GetLastError();
    }
    if (Temp == INVALID_HANDLE_VALUE)
        return ERROR_FILE_EXISTS;
    DWORD error = MarkForDeletion(Temp, True);
    if (error != 0) {
        CloseHandle(Temp);
        DeleteFileW(TempPath);
        Temp = INVALID_HANDLE_VALUE;
    }
    return error;
}

// What the replacement carries of the old file: its access-control list, its attributes
// (hidden, system, not indexed; archive, as any file written is) and its time of
// creation. Its owner is the user who runs us, as for any new file. False when the list
// cannot be carried: the old file is then written in place, and keeps all it had.
static Bool CarryAttributes(Bool replacing)
{
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);  // times of 0 are left as they are
    basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    if (replacing) {
        // Set only where it differs: a list both inherit from the directory stays inherited.
        static Byte security[65536], fresh[65536];
        DWORD oldLen, freshLen;
        if (!GetKernelObjectSecurity(Old, DACL_SECURITY_INFORMATION, security, sizeof security,
                                     &oldLen) ||
            !GetKernelObjectSecurity(Temp, DACL_SECURITY_INFORMATION, fresh, sizeof fresh,
                                     &freshLen))
            return False;
        oldLen = GetSecurityDescriptorLength(security);
        freshLen = GetSecurityDescriptorLength(fresh);
        if ((oldLen != freshLen || std::memcmp(security, fresh, oldLen) != 0) &&
            !SetKernelObjectSecurity(Temp, DACL_SECURITY_INFORMATION, security) &&
            !Unsupported(GetLastError()))
            return False;
        basic.FileAttributes |= OldInfo.dwFileAttributes &
                                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        basic.CreationTime.LowPart = OldInfo.ftCreationTime.dwLowDateTime;
        basic.CreationTime.HighPart = static_cast<LONG>(OldInfo.ftCreationTime.dwHighDateTime);
    }
    return SetFileInformationByHandle(Temp, FileBasicInfo, &basic, sizeof basic) ? True : False;
}

// The temporary, marked for deletion from the start. Ctrl-C waits for the mark; only a
// kill between its creation and the mark, one system call later, can leave it behind.
int HostMakeTemp(Bool replacing)
{
    Replacing = replacing;
    HoldConsole();
    DWORD error = MakeMarkedTemporary();
    if (error == 0)
        StageTemporary();
    ReleaseConsole();
    return static_cast<int>(error);
}

Bool HostNoNewFileThere(int error)
{
    return error == ERROR_ACCESS_DENIED ? True : False;
}

// Any failure to carry what the old file has writes it in place instead.
Carried HostCarryOver(Bool replacing)
{
    if (CarryAttributes(replacing))
        return CarriedAll;
    if (replacing)
        return CarriedNot;
    WhyError(RsnMakeTemp, static_cast<int>(GetLastError()));
    return CarriedFailed;
}

static std::FILE *TempStream = nullptr;  // Temp's, once the policy writes to it

std::FILE *HostTempStream()
{
    TempStream = StreamOf(Temp, False, RsnOpenOutput);  // on failure, its close deletes it
    return TempStream;
}

void HostDropTemp()
{
    if (TempStream != nullptr)
        (void)std::fclose(TempStream);  // a temporary goes as its handle closes
    else if (Temp != INVALID_HANDLE_VALUE)
        CloseHandle(Temp);
    TempStream = nullptr;
    Temp = INVALID_HANDLE_VALUE;
    StageQuiet();
}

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

// The free space where the file system takes no reservation (wine's, for one).
static DWORD CheckFreeSpace(LONGLONG needed)
{
    static wchar_t dir[SystemPathSize];
    std::wcscpy(dir, OutPath);
    wchar_t *last = std::wcsrchr(dir, L'\\');
    if (last != nullptr)
        last[1] = L'\0';
    ULARGE_INTEGER free;
    if (!GetDiskFreeSpaceExW(dir, &free, nullptr, nullptr))
        return 0;  // unknown: the writes will tell
    return free.QuadPart < static_cast<ULONGLONG>(needed) ? ERROR_DISK_FULL : 0;
}

static HANDLE HandleOf(std::FILE *stream)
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

int HostRoomFor(std::FILE *, long long length)
{
    return static_cast<int>(CheckFreeSpace(length - WrittenSize));
}

int HostReserve(std::FILE *output, long long length)
{
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = length;
    DWORD error = SetFileInformationByHandle(HandleOf(output), FileAllocationInfo, &room, sizeof room)
                      ? 0
                      : GetLastError();
    if (error != 0 && Unsupported(error))
        error = CheckFreeSpace(length - WrittenSize);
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
void HostCutToWritten(std::FILE *)
{
    if (Written == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER here, zero;
    zero.QuadPart = 0;
    if (SetFilePointerEx(Written, zero, &here, FILE_CURRENT))
        (void)CutAt(Written, here);
}

void HostPutTimesBack(std::FILE *) {}

void HostGiveSetIdBitsBack(std::FILE *) {}

void HostRestoreTimesOnInterruption(std::FILE *) {}

void HostCutOnInterruption(std::FILE *output)
{
    Written = HandleOf(output);
    StageInPlace(Written);
}

// The rename through the handle, as an NT path ("\??\C:\dir\out"), which that call takes.
static DWORD RenameTo(HANDLE file, DWORD flags, FILE_INFO_BY_HANDLE_CLASS kind)
{
    static union {
        FILE_RENAME_INFO info;
        Byte bytes[sizeof(FILE_RENAME_INFO) + 2 * SystemPathSize];
    } rename;
    std::memset(&rename.info, 0, sizeof rename.info);
    DWORD len = static_cast<DWORD>(std::wcslen(OutPath));
    DWORD *flagWord = reinterpret_cast<DWORD *>(&rename.info);  // ReplaceIfExists, or Flags
    *flagWord = flags;
    rename.info.RootDirectory = nullptr;
    rename.info.FileNameLength = len * sizeof(wchar_t);
    std::memcpy(rename.info.FileName, OutPath, (len + 1) * sizeof(wchar_t));
    if (std::wcsncmp(OutPath, L"\\\\?\\", 4) == 0 || std::wcsncmp(OutPath, L"\\\\.\\", 4) == 0) {
        rename.info.FileName[1] = L'?';  // "\\?\" and "\\.\" are "\??\" to the system
        rename.info.FileName[2] = L'?';
    }
    return SetFileInformationByHandle(file, kind, &rename.info,
                                      sizeof rename.info + len * sizeof(wchar_t))
               ? 0
               : GetLastError();
}

// ReplaceFileW, where the file system renames nothing through a handle. The old file goes
// to a backup name first, so that each documented failure leaves a file at the output's
// name: 1175 (ERROR_UNABLE_TO_REMOVE_REPLACED) and 1176 (..._MOVE_REPLACEMENT) change
// nothing; after 1177 (..._MOVE_REPLACEMENT_2) the old file has the backup name, and the
// new one is moved to the output's name, or failing that the old one back.
static DWORD ReplaceByName()
{
    static wchar_t backup[SystemPathSize];
    if (!FreshName(backup))
        return ERROR_FILENAME_EXCED_RANGE;
    if (ReplaceFileW(OutPath, TempPath, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
        DeleteFileW(backup);
        return 0;
    }
    DWORD error = GetLastError();
    if (GetFileAttributesW(OutPath) == INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesW(backup) != INVALID_FILE_ATTRIBUTES) {
        if (MoveFileExW(TempPath, OutPath, MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(backup);
            return 0;
        }
        MoveFileExW(backup, OutPath, MOVEFILE_WRITE_THROUGH);
    }
    return error;
}

// The plain rename through the handle. It fails over a file that another program holds
// open, as another conversion into the same output at the same moment does for the moment
// of its own conversion: it is tried again for up to two seconds.
static DWORD PlainRename(Bool replace)
{
    DWORD error = RenameTo(Temp, replace ? TRUE : FALSE, FileRenameInfo);
    for (int tries = 0; tries < 40 && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION);
         tries++) {
        Sleep(50);
        error = RenameTo(Temp, replace ? TRUE : FALSE, FileRenameInfo);
    }
    return error;
}

// The temporary takes the output's name through its handle, in one step that replaces the
// old file: with POSIX semantics where the file system has them (the old file may then be
// open to read elsewhere), or else the plain rename, which replaces in one step too where
// nothing has the old file open. ReplaceFileW, two renames inside, only where neither can
// be done through a handle. The handle is closed here in every case.
static DWORD Commit(std::FILE *output)
{
    DWORD error = MarkForDeletion(Temp, False);
    if (error != 0)
        return error;
    Bool replace = Replacing;
    error = RenameTo(Temp, (replace ? RenameReplace : 0) | RenamePosix, RenameInfoEx);
    if (error != 0 && Unsupported(error))
        error = PlainRename(replace);
    if (error != 0 && Unsupported(error) && replace) {
        (void)std::fclose(output);  // ReplaceFileW opens it by name
        Temp = INVALID_HANDLE_VALUE;
        error = ReplaceByName();
        if (error != 0)
            DeleteFileW(TempPath);
        return error;
    }
    if (error != 0)
        MarkForDeletion(Temp, True);
    (void)std::fclose(output);  // written and flushed: a close has nothing left to fail
    Temp = INVALID_HANDLE_VALUE;
    return error;
}

Bool HostFinishTemp()
{
    if (std::fflush(TempStream) != 0) {
        WhyError(RsnWrite, HostLastError());
        return False;
    }
    if (!FlushFileBuffers(Temp)) {
        WhyError(RsnFlush, static_cast<int>(GetLastError()));
        return False;
    }
    return True;
}

int HostCommit()
{
    CloseOld();  // a rename without POSIX semantics fails over a file that is open
    DWORD error = Commit(TempStream);
    TempStream = nullptr;  // closed either way
    if (error == 0)
        StageCommitEnds();
    return static_cast<int>(error);
}
