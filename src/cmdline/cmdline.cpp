// Command line: options, numbers in C notation, MS-DOS file names, usage text.
#include "cmdline.h"

#include <cstring>

// "/s100" is an option; "/home/me/prog.exe" is a POSIX path and so a file name.
static Bool IsOption(const char *arg)
{
    if (arg[0] == '-')
        return True;
    return (arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr) ? True : False;
}

// Copies a name argument into a NameSize buffer, or refuses one that cannot fit.
static Bool TakeName(char *name, const char *arg)
{
    std::size_t len = std::strlen(arg);
    if (len >= NameSize)
        return False;
    std::memcpy(name, arg, len + 1);
    return True;
}

Bool CommandLine(int argc, char **argv)
{
    Bool InFile = False;
    Bool OutFile = False;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (IsOption(arg)) {
            if (!Option(arg + 1))
                return False;
        } else if (!InFile) {
            if (!TakeName(InFName, arg))
                return False;
            InFile = True;
        } else if (!OutFile) {
            if (!TakeName(OutFName, arg))
                return False;
            OutFile = True;
        } else {
            return False;
        }
    }
    if (!InFile)
        return False;
    // Derived before the input gets its default extension: "prog" gives "prog." too.
    if (!OutFile) {
        std::memcpy(OutFName, InFName, sizeof OutFName);
        RemoveExt(OutFName);
    }
    if (!SetExtension(InFName, "EXE") || !SetExtension(OutFName, ""))
        return False;
    return True;
}

Bool Option(const char *p)
{
    if (*p == 'S' || *p == 's') {
        DWord size;
        // Above 0xFFFFFFF0 rounding up to 16 would wrap to a stack of 0.
        if (!ReadNumber(p + 1, &size) || size > 0xFFFFFFF0)
            return False;
        StackLen = roundUp(size);
        return True;
    }
    return False;
}

// Value of digit c in the radix, or -1.
static int DigitValue(char c, unsigned radix)
{
    int digit;
    if (c >= '0' && c <= '9')
        digit = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
    else
        return -1;
    return digit < static_cast<int>(radix) ? digit : -1;
}

Bool ReadNumber(const char *p, PDWord num)
{
    unsigned radix;
    std::uint64_t value = 0;

    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        radix = 16;
        p += 2;
        if (*p == '\0')
            return False;
    } else if (p[0] == '0') {
        radix = 8;
        p++;
    } else if (p[0] >= '1' && p[0] <= '9') {
        radix = 10;
        value = static_cast<unsigned>(p[0] - '0');
        p++;
    } else {
        return False;
    }
    for (; *p != '\0'; p++) {
        int digit = DigitValue(*p, radix);
        if (digit < 0)
            return False;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu)
            return False;
    }
    *num = static_cast<DWord>(value);
    return True;
}

char *FindExt(char *p)
{
    // "\", ":" and "/" end a directory or drive part; a dot before them is not ours.
    for (std::size_t i = std::strlen(p); i > 0; i--) {
        char c = p[i - 1];
        if (c == '.')
            return p + i - 1;
        if (c == '\\' || c == ':' || c == '/')
            return nullptr;
    }
    return nullptr;
}

void RemoveExt(char *p)
{
    char *ext = FindExt(p);
    if (ext != nullptr)
        *ext = '\0';
}

Bool SetExtension(char *fname, const char *ext)
{
    if (FindExt(fname) != nullptr)
        return True;
    std::size_t len = std::strlen(fname), extLen = std::strlen(ext);
    if (len + 1 + extLen >= NameSize)
        return False;
    fname[len] = '.';
    std::memcpy(fname + len + 1, ext, extLen + 1);
    return True;
}

void Help()
{
    std::puts(
        "Usage:\n"
        "\n"
        "   EXE2ZORM [-s#] input [ output ]\n"
        "\n"
        "      where:\n"
        "\n"
        "        input   -  filename of DOS EXE program linked with special ZORM\n"
        "                   startup code - C0S.OBJ (default extension is .EXE)\n"
        "\n"
        "        output  -  filename of ZORM executable file, it is the same as input\n"
        "        \t   filename without extension by default\n"
        "\n"
        "          -s#   -  set stack+gap size in output file ( # stands for a number\n"
        "         \t   in C-format - decimal, hexadecimal or octal)\n");
}
