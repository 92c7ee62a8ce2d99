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
    if (len >= NameSize) {
        Why(RsnNameTooLong, static_cast<long long>(len));
        return False;
    }
    std::memcpy(name, arg, len + 1);
    return True;
}

// SetExtension, saying why a name does not fit.
static Bool GiveExtension(char *fname, const char *ext)
{
    if (SetExtension(fname, ext))
        return True;
    std::size_t len = std::strlen(fname), withExt = len + 1 + std::strlen(ext);
    Why(RsnNameLongWithExt, static_cast<long long>(len), static_cast<long long>(withExt));
    return False;
}

Bool CommandLine(int argc, char **argv)
{
    Bool InFile = False;
    Bool OutFile = False;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (IsOption(arg)) {
            if (!Option(arg))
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
            WhyText(RsnThirdName, arg);
            return False;
        }
    }
    if (!InFile) {
        if (argc > 1)
            Why(RsnNoInput);
        return False;
    }
    // Derived before the input gets its default extension: "prog" gives "prog." too.
    if (!OutFile) {
        std::memcpy(OutFName, InFName, sizeof OutFName);
        RemoveExt(OutFName);
    }
    // An output typed as no name, or as a directory ("dir/"), names no file that an empty
    // extension could be given to: it stays as typed, and is reported so.
    std::size_t outLen = std::strlen(OutFName);
    Bool asTyped = (OutFile && (outLen == 0 || OutFName[outLen - 1] == '/' ||
                                OutFName[outLen - 1] == '\\'))
                       ? True
                       : False;
    if (!GiveExtension(InFName, "EXE") || (!asTyped && !GiveExtension(OutFName, "")))
        return False;
    return True;
}

// The arguments that ask for the usage text: it comes without a reason.
static Bool AsksForHelp(const char *arg)
{
    static const char *const help[] = {"-h", "-H", "/h", "/H", "-?", "/?", "--help"};
    for (const char *h : help)
        if (std::strcmp(arg, h) == 0)
            return True;
    return False;
}

Bool Option(const char *arg)
{
    const char *p = arg + 1;
    if (*p == 'S' || *p == 's') {
        std::uint64_t size;
        if (!ReadDigits(p + 1, &size)) {
            WhyText(RsnNotNumber, arg);
            return False;
        }
        // Above 0xFFFFFFF0 rounding up to 16 would wrap to a stack of 0.
        if (size > 0xFFFFFFF0) {
            WhyText(RsnStackTooLarge, arg);
            return False;
        }
        StackLen = roundUp(static_cast<DWord>(size));
        return True;
    }
    if (AsksForHelp(arg))
        Why(RsnNone);
    else
        WhyText(RsnNotOption, arg);
    return False;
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
