// What the Windows tests need done from the Windows side, under wine:
//   wintool hold r|rw|rwd FILE READY   holds FILE open to read, sharing reading (and
//                                  writing, and deleting),
//                                  makes the file READY once it holds it, and waits to be killed
//   wintool attrib FILE [+h] [+s] [+r]   sets FILE's attributes, or prints them: h s r a
//   wintool short FILE             prints FILE's short (8.3) name
//   wintool run PROGRAM ARG...     runs PROGRAM with the arguments, "%D800" in them made a
//                                  lone UTF-16 surrogate, which no POSIX command line can
//                                  pass; its exit status
//   wintool unprivileged PROGRAM ARG...   the same, from a token that SeSecurityPrivilege
//                                  has been removed from, as a user's lacks it
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv)
{
    if (argc == 5 && std::wcscmp(argv[1], L"hold") == 0) {
        DWORD share = std::wcscmp(argv[2], L"rwd") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                      : std::wcscmp(argv[2], L"rw") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                                         : FILE_SHARE_READ;
        HANDLE held = CreateFileW(argv[3], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            return 2;
        HANDLE ready = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        CloseHandle(ready);
        Sleep(60000);
        return 0;
    }
    if (argc >= 3 && std::wcscmp(argv[1], L"attrib") == 0) {
        if (argc == 3) {
            DWORD a = GetFileAttributesW(argv[2]);
            if (a == INVALID_FILE_ATTRIBUTES)
                return 2;
            std::printf("%s%s%s%s\n", (a & FILE_ATTRIBUTE_HIDDEN) ? "h" : "",
                        (a & FILE_ATTRIBUTE_SYSTEM) ? "s" : "", (a & FILE_ATTRIBUTE_READONLY) ? "r" : "",
                        (a & FILE_ATTRIBUTE_ARCHIVE) ? "a" : "");
            return 0;
        }
        DWORD a = 0;
        for (int i = 3; i < argc; i++)
            a |= std::wcscmp(argv[i], L"+h") == 0   ? FILE_ATTRIBUTE_HIDDEN
                 : std::wcscmp(argv[i], L"+s") == 0 ? FILE_ATTRIBUTE_SYSTEM
                 : std::wcscmp(argv[i], L"+r") == 0 ? FILE_ATTRIBUTE_READONLY
                                                    : 0;
        return SetFileAttributesW(argv[2], a) ? 0 : 2;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"short") == 0) {
        wchar_t name[MAX_PATH];
        DWORD len = GetShortPathNameW(argv[2], name, MAX_PATH);
        if (len == 0 || len >= MAX_PATH)
            return 2;
        std::printf("%ls\n", name);
        return 0;
    }
    bool unprivileged = argc >= 3 && std::wcscmp(argv[1], L"unprivileged") == 0;
    if (unprivileged) {
        // Removed from this process's token, which the program started below inherits.
        HANDLE token;
        TOKEN_PRIVILEGES removed;
        removed.PrivilegeCount = 1;
        removed.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) ||
            !LookupPrivilegeValueW(nullptr, L"SeSecurityPrivilege", &removed.Privileges[0].Luid) ||
            !AdjustTokenPrivileges(token, FALSE, &removed, 0, nullptr, nullptr) ||
            GetLastError() != ERROR_SUCCESS)
            return 3;
        CloseHandle(token);
    }
    if (argc >= 3 && (unprivileged || std::wcscmp(argv[1], L"run") == 0)) {
        static wchar_t line[32768];
        for (int i = 2; i < argc; i++) {
            std::wcscat(line, L"\"");
            for (const wchar_t *c = argv[i]; *c != L'\0'; c++) {
                wchar_t unit[2] = {*c, L'\0'};
                if (std::wcsncmp(c, L"%D800", 5) == 0) {
                    unit[0] = static_cast<wchar_t>(0xD800);
                    c += 4;
                }
                std::wcscat(line, unit);
            }
            std::wcscat(line, L"\" ");
        }
        STARTUPINFOW start {};
        start.cb = sizeof start;
        PROCESS_INFORMATION process;
        if (!CreateProcessW(argv[2], line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process))
            return 2;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 2;
        GetExitCodeProcess(process.hProcess, &status);
        return static_cast<int>(status);
    }
    std::fputs("usage: wintool hold r|rw|rwd FILE READY | attrib FILE [+h] [+s] [+r] | short FILE | run PROGRAM ARG... |"
               " unprivileged PROGRAM ARG...\n",
               stderr);
    return 1;
}
