// Windows hosts: the program starts here, with the command line in UTF-16 as the system
// keeps it, and hands it to the shared main in UTF-8, which every name keeps until it
// goes back to the system in UTF-16. The code page's narrow arguments would have turned
// every character outside it into "?".
#include <windows.h>

int Exe2zormMain(int argc, char **argv);  // src/exe2zorm.cpp's main, renamed by the build

// A command line has at most 32767 UTF-16 units, each at most 3 bytes of UTF-8 with its NUL.
static char Text[3 * 32768 + 32768];
static char *Args[32768];

int wmain(int argc, wchar_t **argv)
{
    int used = 0;
    if (argc > 32767)
        argc = 32767;  // no command line holds more
    for (int i = 0; i < argc; i++) {
        int len = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, Text + used,
                                      static_cast<int>(sizeof Text) - used, nullptr, nullptr);
        Args[i] = Text + used;
        if (len == 0)
            Text[used++] = '\0';
        used += len;
    }
    Args[argc] = nullptr;
    return Exe2zormMain(argc, Args);
}
