// Writes the fuzzers' seed corpora: MZ files made by the test fixture builder into the
// first directory, NUL-separated argument vectors into the second.
#include <cstdio>
#include <string>
#include <vector>

#include "../support.h"

// Takes std::string so that NUL bytes inside an argument vector reach the file.
static void Seed(const std::string &dir, const std::string &name, const std::string &bytes)
{
    WriteFile(dir + "/" + name, Bytes(bytes.begin(), bytes.end()));
}

int main(int argc, char **argv)
{
    // Exactly two directories are required; anything else prints the usage and exits with 2.
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds MZ-DIR ARGS-DIR\n");
        return 2;
    }
    const std::string mz = argv[1], args = argv[2];

    // Each entry resets m to a default MzFile, so each seed differs from the valid one only in the
    // fields set on its line.
    std::vector<std::pair<std::string, MzFile>> files;
    MzFile m;
    files.push_back({"valid", m});
    m = MzFile(); m.hdrParas = 32; m.codeParas = 0xF0; m.dataLen = 0x402; m.bssEnd = 0xC00;
    m.imageLen = 4944;
    files.push_back({"worked-example", m});
    m = MzFile(); m.signature = "ZM";
    files.push_back({"not-mz", m});
    m = MzFile(); m.relocs = 2;
    files.push_back({"two-relocations", m});
    m = MzFile(); m.entry = 0x10;
    files.push_back({"entry-not-zero", m});
    m = MzFile(); m.zorm = "ZORX";
    files.push_back({"no-zorm", m});
    m = MzFile(); m.bssEnd = 10;
    files.push_back({"bss-below-data", m});
    m = MzFile(); m.codeParas = 0x1000; m.imageLen = 64;
    files.push_back({"code-64k", m});
    m = MzFile(); m.codeParas = 0x400; m.dataLen = 20000; m.bssEnd = 20000;
    files.push_back({"chunks", m});
    m = MzFile(); m.dataLen = 40; m.fileLen = 60;
    files.push_back({"cut-in-data", m});
    m = MzFile(); m.pages = 0; m.lastPageBytes = 7;
    files.push_back({"negative-image", m});
    for (const auto &file : files)
        WriteFile(mz + "/" + file.first, file.second.Build());

    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, which separate arguments for the command-line fuzzer;
    // a plain literal would stop at the first one.
    Seed(args, "stack-hex", "-S0x2000\0prog"s);
    Seed(args, "slash-option", "/s100\0prog.exe\0out.bin"s);
    Seed(args, "octal-last", "prog\0-s010"s);
    Seed(args, "dos-path", "c:\\dir.x\\prog"s);
    Seed(args, "posix-path", "/home/me/a.b/prog\0out."s);
    // The two NULs in a row put an empty argument between ".x" and "a.b.c".
    Seed(args, "dots", ".x\0\0a.b.c"s);
    // 4091 characters fill the name buffer to 4095 once ".EXE" is added, and the stack is the
    // largest 32-bit value.
    Seed(args, "long-name", std::string(4091, 'n') + "\0-s4294967295"s);
    return 0;
}
