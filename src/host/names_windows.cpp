// Windows hosts: names. The command line reaches the program in UTF-8 (main_windows.cpp),
// and every name goes to the system's wide functions in UTF-16, as a full path with the
// \\?\ prefix: any name Windows allows, of any length up to the system's own limit.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "host/decide_windows.h"
#include "windows_host.h"

// The system's own name for the file: a final "." that ends a name, as "prog." ends, means
// the file "prog" (but "." and ".." are directories). A device written with a colon keeps
// it as typed, without the empty extension: "con:." is "con:" ("C:." is drive C's
// directory).
void HostName(const char *dos, char *host)
{
    std::strcpy(host, dos);
    std::size_t len = std::strlen(host), start = len;
    if (len >= 3 && std::strcmp(host + len - 2, ":.") == 0 && len != 3) {
        host[len - 1] = '\0';
        return;
    }
    while (start > 0 && std::strchr("\\/:", host[start - 1]) == nullptr)
        start--;
    const char *last = host + start;
    if (len > start && host[len - 1] == '.' && std::strcmp(last, ".") != 0 &&
        std::strcmp(last, "..") != 0)
        host[len - 1] = '\0';
}

void WideToUtf8(const wchar_t *wide, char *text, int size)
{
    int len = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, size, nullptr, nullptr);
    if (len == 0)
        text[0] = '\0';
}

// Windows' error codes, or for a library call that failed on its own, the negated errno.
const char *HostErrorText(int error)
{
    if (error < 0)
        return std::strerror(-error);
    static wchar_t wide[512];
    static char text[3 * 512];
    DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(error), 0, wide, 512, nullptr);
    while (len > 0 && (wide[len - 1] == L'\n' || wide[len - 1] == L'\r' || wide[len - 1] == L'.'))
        len--;  // one line, without the full stop the system ends it with
    if (len == 0)
        return "unknown error";
    wide[len] = L'\0';
    WideToUtf8(wide, text, sizeof text);
    return text;
}

int HostLastError()
{
    // The library keeps the system's code of the call that failed under it, if one did.
    return _doserrno != 0 ? static_cast<int>(_doserrno) : -errno;
}

Bool SystemPath(const char *name, wchar_t *path, TReason reason, Bool *device)
{
    static char hostName[NameSize];
    static wchar_t wide[NameSize], full[SystemPathSize];
    HostName(name, hostName);
    *device = False;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, hostName, -1, wide, NameSize) == 0) {
        if (GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
            Why(RsnNotUnicode);  // never another name
        else
            WhyError(reason, static_cast<int>(GetLastError()));
        return False;
    }
    if (std::wcsncmp(wide, L"\\\\?\\", 4) == 0 || std::wcsncmp(wide, L"\\\\.\\", 4) == 0) {
        std::wcscpy(path, wide);
        return True;
    }
    // Room for the prefix: "\\?\" before a drive, "\\?\UNC" in place of a UNC name's "\".
    const DWORD room = SystemPathSize - 8;
    DWORD len = GetFullPathNameW(wide, room, full, nullptr);
    if (len == 0 || len >= room) {
        WhyError(reason, static_cast<int>(len == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE));
        return False;
    }
    // A device as the running system reads the name, never by its spelling: Windows 10 makes
    // "out\nul" and "NUL.zorm" the null device, Windows 11 files of those names.
    if (DeviceAsRead(wide, full)) {
        std::wcscpy(path, DevicePath(full) ? full : wide);
        *device = True;
        return True;
    }
    if (NetworkPath(full)) {
        std::wcscpy(path, L"\\\\?\\UNC");
        std::wcscat(path, full + 1);
    } else {
        std::wcscpy(path, L"\\\\?\\");
        std::wcscat(path, full);
    }
    return True;
}

void WhyNotOpened(TReason reason, DWORD error, const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        Why(RsnDirectory);
    else
        WhyError(reason, static_cast<int>(error));
}

std::FILE *StreamOf(HANDLE handle, Bool reading, TReason reason)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                             (reading ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (fd < 0) {
        WhyError(reason, HostLastError());
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, reading ? "rb" : "wb");
    if (stream == nullptr) {
        WhyError(reason, HostLastError());
        _close(fd);
    }
    return stream;
}

HANDLE InputFile = INVALID_HANDLE_VALUE;

std::FILE *HostOpenInput(const char *name)
{
    static wchar_t path[SystemPathSize];
    Bool device;
    if (!SystemPath(name, path, RsnOpenInput, &device))
        return nullptr;
    // Shared for deletion too: the old output, when it is the input, is opened with the
    // access its replacement needs, and must then be found to be the input.
    HANDLE input = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        WhyNotOpened(RsnOpenInput, GetLastError(), path);
        return nullptr;
    }
    std::FILE *stream = StreamOf(input, True, RsnOpenInput);
    if (stream != nullptr)
        InputFile = input;
    return stream;
}
