// Windows hosts: the temporary and the commit (host.h). The temporary is created marked for
// deletion, so that a run killed outright leaves nothing; the mark is cleared only at the
// commit, which renames it through its handle over whatever has the name then, in one
// step.
#define _CRT_RAND_S  // rand_s: numbers nobody can predict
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

// The temporary under name, then its mark.
static DWORD MakeMarkedTemporary(const char *name)
{
    DWORD error = Beside(name, TempPath);
    if (error != 0)
        return error;
    Temp = CreateFileW(TempPath, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (Temp == INVALID_HANDLE_VALUE)
        return GetLastError();
    error = MarkForDeletion(Temp, True);
    if (error != 0) {
        CloseHandle(Temp);
        DeleteFileW(TempPath);
        Temp = INVALID_HANDLE_VALUE;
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

// A rename through the handle. It fails over a file that another program holds open: as
// another conversion into the same output does for the moment of its own conversion, or
// an indexer or a sync client for a moment; it is tried again for up to two seconds.
static DWORD RenameWaiting(DWORD flags, FILE_INFO_BY_HANDLE_CLASS kind)
{
    DWORD error = RenameTo(Temp, flags, kind);
    for (int tries = 0; tries < 40 && HeldByAnother(error); tries++) {
        Sleep(50);
        error = RenameTo(Temp, flags, kind);
    }
    return error;
}

// The temporary takes the output's name through its handle, in one step that replaces
// whatever has the name now (an old file, or another conversion's new one, as POSIX's
// rename does): with POSIX semantics where the file system has them (the old file may then
// be open to read elsewhere), or else the plain rename, which replaces in one step too
// where nothing has the old file open. ReplaceFileW, two renames inside, only where
// neither can be done through a handle. The handle is closed here in every case.
static DWORD Commit(std::FILE *output)
{
    DWORD error = MarkForDeletion(Temp, False);
    if (error != 0)
        return error;
    error = RenameWaiting(RenameReplace | RenamePosix, RenameInfoEx);
    if (error != 0 && Unsupported(error))
        error = RenameWaiting(TRUE, FileRenameInfo);
    if (error != 0 && Unsupported(error)) {
        (void)std::fclose(output);  // ReplaceFileW opens it by name
        Temp = INVALID_HANDLE_VALUE;
        error = ReplaceByName();
        if (error != 0)
            DeleteFileW(TempPath);
        else
            Shown(INVALID_HANDLE_VALUE);
        return error;
    }
    if (error != 0)
        MarkForDeletion(Temp, True);
    else
        Shown(Temp);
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
    return static_cast<int>(error);
}

