// Windows hosts apply the MS-DOS naming rules themselves, so names go to the system
// unchanged. The output is written to a temporary file beside the final one, which takes
// the final name only once the conversion has succeeded.
#define _CRT_RAND_S  // rand_s: numbers nobody can predict
#include "hostfile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The system's own name for the file: a final "." that ends a name, as "prog." ends, means
// the file "prog" (but "." and ".." are directories).
void HostName(const char *dos, char *host)
{
    std::strcpy(host, dos);
    std::size_t len = std::strlen(host), start = len;
    while (start > 0 && std::strchr("\\/:", host[start - 1]) == nullptr)
        start--;
    const char *last = host + start;
    if (len > start && host[len - 1] == '.' && std::strcmp(last, ".") != 0 &&
        std::strcmp(last, "..") != 0)
        host[len - 1] = '\0';
}

// Windows' error codes, or for a library call that failed on its own, the negated errno.
const char *HostErrorText(int error)
{
    if (error < 0)
        return std::strerror(-error);
    static char text[512];
    DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == '.'))
        len--;  // one line, without the full stop the system ends it with
    if (len == 0)
        return "unknown error";
    text[len] = '\0';
    return text;
}

int HostLastError()
{
    // The library keeps the system's code of the call that failed under it, if one did.
    return _doserrno != 0 ? static_cast<int>(_doserrno) : -errno;
}

// Why a name could not be opened: it is a directory, or the system's error.
static void WhyNotOpened(TReason reason, int error, const char *name)
{
    DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        Why(RsnDirectory);
    else
        WhyError(reason, error);
}

std::FILE *HostOpenInput(const char *name)
{
    std::FILE *stream = std::fopen(name, "rb");
    if (stream == nullptr)
        WhyNotOpened(RsnOpenInput, HostLastError(), name);
    return stream;
}

// The output's name, from HostFindOutput on.
static char OutName[NameSize];

void HostPrepareStreams()
{
    // Windows raises no signal for a closed pipe: the write fails; and a missing standard
    // handle is not given to a file opened later.
}

Bool HostFindOutput(const char *name)
{
    std::strcpy(OutName, name);
    return True;
}

Bool HostSameFile(std::FILE *input)
{
    const char *name = OutName;
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    HANDLE out = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return False;
    BY_HANDLE_FILE_INFORMATION a, b;
    Bool same = True;  // unless it can be told apart: nothing is written that might be the input
    if (!GetFileInformationByHandle(in, &a) || !GetFileInformationByHandle(out, &b))
        WhyError(RsnCompare, static_cast<int>(GetLastError()));
    else if (a.dwVolumeSerialNumber != b.dwVolumeSerialNumber ||
             a.nFileIndexHigh != b.nFileIndexHigh || a.nFileIndexLow != b.nFileIndexLow)
        same = False;
    else
        Why(RsnSameFile);
    CloseHandle(out);
    return same;
}

// The temporary, in the final file's directory, and the file it is to replace. The console
// handler reads these from its own thread: TempExists is set only once both are ready.
static char TempName[NameSize + 32];
static char FinalName[NameSize];
static volatile LONG TempExists;
static Bool FinalExists;  // the temporary replaces an old file, rather than taking a new name

// Ctrl-C, Ctrl-Break or a closed console: the temporary goes (as soon as the process ends
// and closes it), and the default handler ends the process.
static BOOL WINAPI RemoveTemp(DWORD)
{
    if (TempExists)
        DeleteFileA(TempName);
    return FALSE;
}

// How the output is to be written.
enum Way { NewFile, Replace, InPlace };

// A regular file with one name that we may write can be replaced, and no file yet takes a
// new one; a device, a link or a file with other names is written in place, and so is
// anything that cannot be opened for writing, to be refused there.
static Way FindOutput(const char *name)
{
    HANDLE file = CreateFileA(name, GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? NewFile : InPlace;
    BY_HANDLE_FILE_INFORMATION info;
    Bool plain = (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                  info.nNumberOfLinks == 1 &&
                  (GetFileAttributesA(name) & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                     ? True
                     : False;
    CloseHandle(file);
    return plain ? Replace : InPlace;
}

// Creates the temporary exclusively, under a fresh unpredictable name.
static HANDLE CreateTemp(const char *name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";  // case-blind names
    std::size_t dirLen = std::strlen(name);
    while (dirLen > 0 && std::strchr("\\/:", name[dirLen - 1]) == nullptr)
        dirLen--;
    std::memcpy(TempName, name, dirLen);
    std::strcpy(TempName + dirLen, ".exe2zorm-XXXXXXXXXXXX");
    char *random = std::strchr(TempName + dirLen, 'X');
    for (int tries = 0; tries < 100; tries++) {
        for (char *x = random; *x != '\0'; x++) {
            unsigned int value;
            if (rand_s(&value) != 0)
                return INVALID_HANDLE_VALUE;
            *x = letters[value % (sizeof letters - 1)];
        }
        // Deleting must stay possible while it is open: the console handler may do it.
        HANDLE temp = CreateFileA(TempName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (temp != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return temp;
    }
    return INVALID_HANDLE_VALUE;
}

static std::FILE *StreamOf(HANDLE handle)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        WhyError(RsnOpenOutput, HostLastError());
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        WhyError(RsnOpenOutput, HostLastError());
        _close(fd);
    }
    return stream;
}

std::FILE *HostCreateOutput()
{
    const char *name = OutName;
    Way way = FindOutput(name);
    if (way != InPlace) {
        SetConsoleCtrlHandler(RemoveTemp, TRUE);
        HANDLE temp = CreateTemp(name);
        if (temp != INVALID_HANDLE_VALUE) {
            std::strcpy(FinalName, name);
            FinalExists = way == Replace ? True : False;
            TempExists = 1;
            std::FILE *stream = StreamOf(temp);
            if (stream == nullptr) {
                DeleteFileA(TempName);
                TempExists = 0;
            }
            return stream;
        }
        // The old file is written in place only where no new file may be made.
        DWORD error = GetLastError();
        if (way == NewFile || error != ERROR_ACCESS_DENIED) {
            WhyError(RsnMakeTemp, static_cast<int>(error));
            return nullptr;
        }
    }
    // Opened as it is: emptied only when writing starts.
    HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        WhyNotOpened(RsnOpenOutput, static_cast<int>(GetLastError()), name);
        return nullptr;
    }
    return StreamOf(file);
}

// A file on disk written in place: cut to what was written when the output is closed.
static Bool CutAtEnd = False;

Bool HostStartOutput(std::FILE *output, DWord length)
{
    if (TempExists)
        return True;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(output)));
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return True;
    // Room for the whole output before its first byte changes; it is written over from
    // its start and cut to its length at the end. File systems that take no reservation
    // go on without one.
    // An allocation below the file's length would cut it: a longer file has room already.
    LARGE_INTEGER size;
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = length;
    if (!GetFileSizeEx(handle, &size)) {
        WhyError(RsnReserve, static_cast<int>(GetLastError()), length);
        return False;
    }
    if (size.QuadPart < room.AllocationSize.QuadPart &&
        !SetFileInformationByHandle(handle, FileAllocationInfo, &room, sizeof room)) {
        DWORD error = GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
            error != ERROR_INVALID_FUNCTION) {
            WhyError(RsnReserve, static_cast<int>(error), length);
            return False;
        }
    }
    CutAtEnd = True;
    return True;
}

// A file written in place loses what followed the bytes written.
static Bool CutToWritten(std::FILE *output)
{
    if (!CutAtEnd)
        return True;
    CutAtEnd = False;
    long long written = _telli64(_fileno(output));
    return (written >= 0 && _chsize_s(_fileno(output), written) == 0) ? True : False;
}

// ReplaceFile with full paths: wine's, for one, takes no relative ones.
static Bool ReplaceOldFile()
{
    static char finalPath[2 * NameSize], tempPath[2 * NameSize];
    DWORD finalLen = GetFullPathNameA(FinalName, sizeof finalPath, finalPath, nullptr);
    DWORD tempLen = GetFullPathNameA(TempName, sizeof tempPath, tempPath, nullptr);
    if (finalLen == 0 || finalLen >= sizeof finalPath || tempLen == 0 || tempLen >= sizeof tempPath)
        return False;
    return ReplaceFileA(finalPath, tempPath, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr)
               ? True
               : False;
}

Bool HostKeepOutput(std::FILE *output)
{
    if (!TempExists) {
        Bool kept = CutToWritten(output);
        if (!kept)
            WhyError(RsnCut, HostLastError());
        if (std::fclose(output) != 0 && kept) {
            WhyError(RsnClose, HostLastError());
            kept = False;
        }
        return kept;
    }
    // On disk before it takes the old file's place: after a crash the final name holds
    // either the old file or the whole new one.
    Bool kept = True;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(output)));
    if (std::fflush(output) != 0) {
        WhyError(RsnWrite, HostLastError());
        kept = False;
    } else if (!FlushFileBuffers(handle)) {
        WhyError(RsnFlush, static_cast<int>(GetLastError()));
        kept = False;
    }
    if (std::fclose(output) != 0 && kept) {
        WhyError(RsnClose, HostLastError());
        kept = False;
    }
    // ReplaceFile keeps the old file's attributes and access-control list, which a rename
    // would drop. Should it fail after taking the old file away, the new one goes in its
    // place all the same rather than be lost too.
    if (kept && FinalExists && !ReplaceOldFile()) {
        DWORD error = GetLastError();
        if (GetFileAttributesA(FinalName) != INVALID_FILE_ATTRIBUTES) {
            WhyError(RsnRename, static_cast<int>(error));
            kept = False;
        }
    }
    if (kept && GetFileAttributesA(TempName) != INVALID_FILE_ATTRIBUTES &&
        !MoveFileExA(TempName, FinalName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        WhyError(RsnRename, static_cast<int>(GetLastError()));
        kept = False;
    }
    if (!kept)
        DeleteFileA(TempName);
    TempExists = 0;
    return kept;
}

void HostDropOutput(std::FILE *output)
{
    (void)CutToWritten(output);
    (void)std::fclose(output);
    if (TempExists)
        DeleteFileA(TempName);
    TempExists = 0;
}
