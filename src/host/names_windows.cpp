// Windows hosts: names. The command line reaches the program in UTF-8 (main_windows.cpp),
// and every name goes to the system's wide functions in UTF-16, as a full path with the
// \\?\ prefix: any name Windows allows, of any length up to the system's own limit.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "windows_host.h"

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

// The device a final name stands for, whatever its directory, extension or trailing
// spaces, as the system reads such names: "nul", "C:\out\NUL.zorm", "com1 ".
static Bool IsDevice(const wchar_t *name, wchar_t *device)
{
    static const wchar_t *const devices[] = {L"NUL", L"CON", L"AUX", L"PRN"};
    static const wchar_t *const numbered[] = {L"COM", L"LPT"};
    const wchar_t *last = name + std::wcslen(name);
    while (last > name && std::wcschr(L"\\/:", last[-1]) == nullptr)
        last--;
    if (last != name && last[-1] == L':' && last - name != 2)
        return False;  // a stream name such as "file:nul", not a device
    std::size_t len = std::wcscspn(last, L".:");
    while (len > 0 && last[len - 1] == L' ')
        len--;
    wchar_t base[5] = L"";
    if (len != 3 && len != 4)
        return False;
    for (std::size_t i = 0; i < len; i++)
        base[i] = static_cast<wchar_t>(std::towupper(last[i]));
    base[len] = L'\0';
    Bool found = False;
    for (const wchar_t *d : devices)
        found = (found || std::wcscmp(base, d) == 0) ? True : False;
    for (const wchar_t *d : numbered)
        if (len == 4 && std::wcsncmp(base, d, 3) == 0 && base[3] >= L'1' && base[3] <= L'9')
            found = True;
    if (found)
        std::wcscpy(device, base);
    return found;
}

Bool SystemPath(const char *name, wchar_t *path, TReason reason, Bool *device)
{
    static char hostName[NameSize];
    static wchar_t wide[NameSize], full[SystemPathSize];
    HostName(name, hostName);
    *device = False;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, hostName, -1, wide, NameSize) == 0) {
        WhyError(reason, static_cast<int>(GetLastError()));
        return False;
    }
    if (std::wcsncmp(wide, L"\\\\?\\", 4) == 0 || std::wcsncmp(wide, L"\\\\.\\", 4) == 0) {
        std::wcscpy(path, wide);
        return True;
    }
    if (IsDevice(wide, path)) {
        *device = True;
        return True;
    }
    // Room for the prefix: "\\?\" before a drive, "\\?\UNC" in place of a UNC name's "\".
    const DWORD room = SystemPathSize - 8;
    DWORD len = GetFullPathNameW(wide, room, full, nullptr);
    if (len == 0 || len >= room) {
        WhyError(reason, static_cast<int>(len == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE));
        return False;
    }
    if (std::wcsncmp(full, L"\\\\", 2) == 0) {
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
    return StreamOf(input, True, RsnOpenInput);
}
