// Windows hosts: the temporary and the commit (host.h). The temporary is created marked for
// deletion, so that a run killed outright leaves nothing; the mark is cleared only for each
// try of the commit, which renames it through its handle over whatever has the name then,
// in one step. Both name one name relative to the directory held since the examination,
// never a longer path, where the system takes names so (Windows does; wine renames only by
// path, once the directory at that path is seen to be the one held).
#define _CRT_RAND_S  // rand_s: numbers nobody can predict
#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host.h"
#include "host/decide_windows.h"
#include "windows_host.h"

// Not in every SDK's headers: the rename that replaces in one step, and its flags.
const FILE_INFO_BY_HANDLE_CLASS RenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
const DWORD RenameReplace = 0x1, RenamePosix = 0x2;

// Marks the temporary for deletion when its last handle closes, or clears the mark.
static DWORD MarkForDeletion(HANDLE file, Bool deleted)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)
               ? 0
               : GetLastError();
}

// rand_s: bytes nobody can predict, from the system's generator.
int HostUnpredictableBytes(unsigned char *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) {
        unsigned int value;
        if (rand_s(&value) != 0)
            return ERROR_NOT_SUPPORTED;
        bytes[i] = static_cast<unsigned char>(value);
    }
    return 0;
}

const char *HostNameLetters()
{
    return "abcdefghijklmnopqrstuvwxyz0123456789";  // case-blind names
}

// The full path of name (a temporary's) beside the output.
static DWORD Beside(const char *name, wchar_t *path)
{
    std::wcscpy(path, OutPath);
    wchar_t *end = std::wcsrchr(path, L'\\') + 1;  // a full path has one
    std::size_t len = std::strlen(name);
    if (static_cast<std::size_t>(end - path) + len + 1 > SystemPathSize)
        return ERROR_FILENAME_EXCED_RANGE;
    for (std::size_t i = 0; i <= len; i++)
        end[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    return 0;
}

// ntdll's calls, found by name (NtCall): not every SDK's import library has them.
typedef LONG(NTAPI *CreateFileFn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                  PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef ULONG(NTAPI *StatusToErrorFn)(LONG);

void (*NtCall(const char *name))()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr ? reinterpret_cast<void (*)()>(GetProcAddress(ntdll, name)) : nullptr;
}

// name (one name, never a path) opened or created in the directory held, relative to its
// handle: whatever its path leads to now, the name is looked up there. 0, or the system's
// error. A directory too, unless options say FILE_NON_DIRECTORY_FILE.
static DWORD OpenRelative(const wchar_t *name, ACCESS_MASK access, ULONG share, ULONG disposition,
                          ULONG options, ULONG attributes, HANDLE *file)
{
    *file = INVALID_HANDLE_VALUE;
    if (Dir == INVALID_HANDLE_VALUE)
        return DirError;
    CreateFileFn create = reinterpret_cast<CreateFileFn>(NtCall("NtCreateFile"));
    StatusToErrorFn toError = reinterpret_cast<StatusToErrorFn>(NtCall("RtlNtStatusToDosError"));
    if (create == nullptr || toError == nullptr)
        return ERROR_CALL_NOT_IMPLEMENTED;
    std::size_t len = std::wcslen(name);
    if (len > MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;  // longer than any one name
    UNICODE_STRING string;
    string.Buffer = const_cast<wchar_t *>(name);
    string.Length = static_cast<USHORT>(len * sizeof(wchar_t));
    string.MaximumLength = static_cast<USHORT>((len + 1) * sizeof(wchar_t));
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &string, OBJ_CASE_INSENSITIVE, Dir, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE opened;
    LONG status = create(&opened, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &io, nullptr,
                         attributes, share, disposition,
                         options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status >= 0) {
        *file = opened;
        return 0;
    }
    const LONG nameCollision = static_cast<LONG>(0xC0000035);  // CreateFileW's "file exists"
    return status == nameCollision ? ERROR_FILE_EXISTS : toError(status);
}

// The same for a temporary's name, of TempNameSize at most: never a directory.
static DWORD OpenBeside(const char *name, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, ULONG attributes, HANDLE *file)
{
    wchar_t wide[TempNameSize];
    std::size_t len = std::strlen(name);
    for (std::size_t i = 0; i <= len; i++)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    return OpenRelative(wide, access, share, disposition, options | FILE_NON_DIRECTORY_FILE, attributes, file);
}

// The temporary under name, then its mark. Its full path is kept only for a file system
// that renames nothing through a handle (ReplaceByName), where it fits.
static DWORD MakeMarkedTemporary(const char *name)
{
    if (Beside(name, TempPath) != 0)
        TempPath[0] = L'\0';
    DWORD error = OpenBeside(name, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE, 0, FILE_ATTRIBUTE_HIDDEN,
                             &Temp);
    if (error != 0)
        return error;
    error = MarkForDeletion(Temp, True);
    if (error != 0) {
        CloseHandle(Temp);
        Temp = INVALID_HANDLE_VALUE;
        // The name itself, never what it leads to, should it have become a link meanwhile.
        HANDLE again;
        if (OpenBeside(name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                       FILE_DELETE_ON_CLOSE | FILE_OPEN_REPARSE_POINT, 0, &again) == 0)
            CloseHandle(again);  // and so removed
    }
    return error;
}

// The temporary, marked for deletion from the start. Ctrl-C waits for the mark, as
// interruptions are held; only a kill between its creation and the mark, one system call
// later, can leave it behind.
int HostMakeTemp(const char *name, Bool replacing)
{
    Replacing = replacing;
    return static_cast<int>(MakeMarkedTemporary(name));
}

Bool HostNameTaken(int error)
{
    return error == ERROR_FILE_EXISTS ? True : False;
}

Bool HostNoNewFileThere(int error)
{
    return error == ERROR_ACCESS_DENIED ? True : False;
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
    HostForgetOnInterruption();
}

// The rename through the handle: to the output's own name relative to the directory held,
// or (relative False) to its full path as an NT path ("\??\C:\dir\out"), which that call takes.
static DWORD RenameTo(HANDLE file, DWORD flags, FILE_INFO_BY_HANDLE_CLASS kind, Bool relative)
{
    static union {
        FILE_RENAME_INFO info;
        Byte bytes[sizeof(FILE_RENAME_INFO) + 2 * SystemPathSize];
    } rename;
    std::memset(&rename.info, 0, sizeof rename.info);
    const wchar_t *name = relative ? LastPart(OutPath) : OutPath;
    DWORD len = static_cast<DWORD>(std::wcslen(name));
    DWORD *flagWord = reinterpret_cast<DWORD *>(&rename.info);  // ReplaceIfExists, or Flags
    *flagWord = flags;
    rename.info.RootDirectory = relative ? Dir : nullptr;
    rename.info.FileNameLength = len * sizeof(wchar_t);
    std::memcpy(rename.info.FileName, name, (len + 1) * sizeof(wchar_t));
    if (!relative && (std::wcsncmp(name, L"\\\\?\\", 4) == 0 || std::wcsncmp(name, L"\\\\.\\", 4) == 0)) {
        rename.info.FileName[1] = L'?';  // "\\?\" and "\\.\" are "\??\" to the system
        rename.info.FileName[2] = L'?';
    }
    return SetFileInformationByHandle(file, kind, &rename.info,
                                      sizeof rename.info + len * sizeof(wchar_t))
               ? 0
               : GetLastError();
}

// ReplaceFileW, where the file system renames nothing through a handle; a plain move
// where nothing has the name. The old file goes to a backup name first, so that each
// documented failure leaves a file at the output's name: 1175
// (ERROR_UNABLE_TO_REMOVE_REPLACED) and 1176 (..._MOVE_REPLACEMENT) change nothing; after
// 1177 (..._MOVE_REPLACEMENT_2) the old file has the backup name, and the new one is moved
// to the output's name, or failing that the old one back.
static DWORD ReplaceByName()
{
    if (GetFileAttributesW(OutPath) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_FILE_NOT_FOUND)
        return MoveFileExW(TempPath, OutPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? 0
                   : GetLastError();
    static wchar_t backup[SystemPathSize];
    char backupName[TempNameSize];
    DWORD fresh = static_cast<DWORD>(FreshTempName(backupName));
    if (fresh == 0)
        fresh = Beside(backupName, backup);
    if (fresh != 0)
        return fresh;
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

// How long a commit waits for another program's handle on the old file to go: another
// conversion into the same output holds it for as long as that conversion runs, a slow
// flush included; milliseconds, or seconds, far below this bound. Whether the holder is a
// conversion is not asked: Windows names no handle's holder. A program that already held
// the file to read it at the examination was refused then, where it would block the rename.
const DWORD HolderWait = 60000;  // milliseconds

// Whether another program still holds the file at the output's name open: an open of it
// that shares nothing, relative to the directory held, meets its handle. Anything else
// (no file there, no such open) says nothing, and the rename is tried.
static Bool StillHeld()
{
    HANDLE probe;
    DWORD error = OpenRelative(LastPart(OutPath), DELETE, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, 0, &probe);
    if (error == 0)
        CloseHandle(probe);
    return error == ERROR_SHARING_VIOLATION ? True : False;
}

// A refusal of the commit for a reason of its own (CommitRefusal), rather than an error of
// the system's: an error number that the system never gives (its customer bit set).
const DWORD CommitRefused = 0x20000000;
static TReason CommitRefusal = RsnNone;

// Why the rename was denied where no holder denies it: what has the output's name now
// (looked up relative to the directory held, never followed) is one that no rename
// replaces. False where it may be a holder.
static Bool NeverReplacedThere()
{
    HANDLE target;
    if (OpenRelative(LastPart(OutPath), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     FILE_OPEN_REPARSE_POINT, 0, &target) != 0)
        return False;
    FILE_BASIC_INFO basic;
    Bool got = GetFileInformationByHandleEx(target, FileBasicInfo, &basic, sizeof basic) ? True : False;
    CloseHandle(target);
    if (!got || !NeverReplaced(basic.FileAttributes))
        return False;
    CommitRefusal = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RsnDirectory : RsnNotWritable;
    return True;
}

// A rename through the handle, unmarked for that one try and marked again at once when it
// fails: a kill while the commit waits leaves nothing. It fails over a file that another
// program holds open; it is tried again once that program seems to have let go, looked at
// every 50 ms, for HolderWait at most, the temporary marked all the while. An interruption
// may end the run in between. By path (relative False), each try first sees that the path's
// directory is still the one held, and is refused (CommitRefused) once it is not; a name
// that has become a directory or a read-only file is refused at once, as no wait helps.
static DWORD RenameWaiting(DWORD flags, FILE_INFO_BY_HANDLE_CLASS kind, Bool relative)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (!relative && HeldDirectoryStillThere() != 1) {
            CommitRefusal = RsnDirMoved;
            return CommitRefused;
        }
        DWORD error = MarkForDeletion(Temp, False);
        if (error != 0)
            return error;
        error = RenameTo(Temp, flags, kind, relative);
        if (error == 0)
            return 0;
        DWORD marked = MarkForDeletion(Temp, True);
        if (marked != 0 || !HeldByAnother(error))
            return error;
        if (error == ERROR_ACCESS_DENIED && NeverReplacedThere())
            return CommitRefused;
        do {
            if (GetTickCount() - start >= HolderWait)
                return error;
            HostLetInterruptionsThrough();  // marked, it goes with the process
            Sleep(50);
            HostHoldInterruptionsForGood();
        } while (StillHeld());
    }
}

// Where the system takes no name relative to a handle (wine's rename): the errors that say so.
static Bool NoRelativeName(DWORD error)
{
    return (Unsupported(error) || error == ERROR_INVALID_HANDLE) ? True : False;
}

// The temporary takes the output's name through its handle, in one step that replaces
// whatever has the name now (an old file, or another conversion's new one, as POSIX's
// rename does): with POSIX semantics where the file system has them (the old file may then
// be open to read elsewhere), or else the plain rename, which replaces in one step too
// where nothing has the old file open. ReplaceFileW, two renames inside, only where
// neither can be done through a handle. The handle is closed here in every case.
static int Commit(std::FILE *output)
{
    DWORD error = RenameWaiting(RenameReplace | RenamePosix, RenameInfoEx, True);
    if (error != 0 && Unsupported(error))
        error = RenameWaiting(TRUE, FileRenameInfo, True);
    if (error != 0 && NoRelativeName(error)) {
        // By path, while the directory that the path names is still the one held; a
        // directory swapped since the examination is refused, never followed.
        error = RenameWaiting(RenameReplace | RenamePosix, RenameInfoEx, False);
        if (error != 0 && Unsupported(error))
            error = RenameWaiting(TRUE, FileRenameInfo, False);
    }
    if (error == CommitRefused) {
        (void)std::fclose(output);  // marked: the temporary goes with it
        Temp = INVALID_HANDLE_VALUE;
        Why(CommitRefusal);
        return -1;
    }
    static wchar_t room[2][SystemPathSize];
    FileIdentity own, found;
    if (error != 0 && Unsupported(error) && TempPath[0] != L'\0' && IdentityOf(Temp, &own, room[0]) &&
        MarkForDeletion(Temp, False) == 0) {
        (void)std::fclose(output);  // ReplaceFileW opens it by name
        Temp = INVALID_HANDLE_VALUE;
        // By path: the directory still the one held, and the temporary's name still its own.
        if (HeldDirectoryStillThere() != 1 ||
            !IdentityAt(TempPath, FILE_FLAG_OPEN_REPARSE_POINT, &found, room[1]) || SameFile(own, found) != 1) {
            Why(RsnDirMoved);
            return -1;
        }
        error = ReplaceByName();
        if (error != 0)
            DeleteFileW(TempPath);
        else
            Shown(INVALID_HANDLE_VALUE);
        return static_cast<int>(error);
    }
    if (error == 0)
        Shown(Temp);
    (void)std::fclose(output);  // written and flushed: a close has nothing left to fail
    Temp = INVALID_HANDLE_VALUE;
    return static_cast<int>(error);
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
    int error = Commit(TempStream);
    TempStream = nullptr;  // closed either way
    return error;
}
