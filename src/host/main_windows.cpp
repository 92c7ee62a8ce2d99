// Windows hosts: each program (exe2zorm, zorminfo) starts here, with the command line in
// UTF-16 as the system keeps it, and hands it to its own main in UTF-8, which every name keeps until it
// goes back to the system in UTF-16. The code page's narrow arguments would have turned
// every character outside it into "?". An argument that UTF-8 cannot hold (a lone
// surrogate, which NTFS allows in names) is never turned into another name: its
// surrogate goes on as the three bytes that no valid UTF-8 has, which the names' own
// conversion back refuses, saying why.
#include <windows.h>

int ProgramMain(int argc, char **argv);  // the program's main, renamed by the build

// A command line has at most 32767 UTF-16 units, each at most 3 bytes of UTF-8 with its NUL.
static char Text[3 * 32768 + 32768];
static char *Args[32768];

// Each UTF-16 unit of arg as UTF-8, pairs as one character, a lone surrogate as three
// bytes of its own; at most room bytes with the NUL. Its length with the NUL.
static int Marked(const wchar_t *arg, char *text, int room)
{
    int len = 0;
    for (const wchar_t *w = arg;; w++) {
        unsigned long c = static_cast<unsigned short>(*w);
        if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned short>(w[1]) - 0xDC00);
            w++;
        }
        char bytes[4];
        int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (int i = n - 1; i > 0; i--, c >>= 6)
            bytes[i] = static_cast<char>(0x80 | (c & 0x3F));
        bytes[0] = static_cast<char>(lead[n] | c);
        if (len + n > room)
            return 0;
        for (int i = 0; i < n; i++)
            text[len++] = bytes[i];
        if (*w == L'\0')
            return len;
    }
}

int wmain(int argc, wchar_t **argv)
{
    int used = 0;
    if (argc > 32767)
        argc = 32767;  // no command line holds more
    for (int i = 0; i < argc; i++) {
        int room = static_cast<int>(sizeof Text) - used;
        int len = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, Text + used, room,
                                      nullptr, nullptr);
        if (len == 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
            len = Marked(argv[i], Text + used, room);
        Args[i] = Text + used;
        if (len == 0)
            Text[used++] = '\0';
        used += len;
    }
    Args[argc] = nullptr;
    return ProgramMain(argc, Args);
}
