// Input analysis end to end: which MZ files are refused, and with what message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

Bytes With(void (*edit)(MzFile &))
{
    MzFile mz;
    edit(mz);
    return mz.Build();
}

struct Case {
    const char *name;
    Bytes input;
    std::vector<std::string> options;
    const char *error;  // null: the input is accepted
};

const char *const ReadF = "Can't read input file.";
const char *const NotDosExe = "Input file is not a DOS EXE-file.";
const char *const NotZorm = "Input file is not exportable to ZORM.";
const char *const FarPointers = "Program uses far or huge pointers or functions.";
const char *const BadInfo = "Bad ZORM information block.";
const char *const Code64kB = "Text segment exceeds 64kB.";
const char *const Data64kB = "Data + stack segment exceed 64kB.";

TEST(Analysis, RejectionsAndBoundaries)
{
    const Case cases[] = {
        {"valid", With([](MzFile &) {}), {}, nullptr},
        {"27 bytes", With([](MzFile &m) { m.fileLen = 27; }), {}, ReadF},
        {"28 bytes: the header is read and tested",
         With([](MzFile &m) { m.fileLen = 28; m.signature = "ZM"; }), {}, NotDosExe},
        {"ZM", With([](MzFile &m) { m.signature = "ZM"; }), {}, NotDosExe},
        {"mz", With([](MzFile &m) { m.signature = "mz"; }), {}, NotDosExe},
        {"no relocation", With([](MzFile &m) { m.relocs = 0; }), {}, FarPointers},
        {"two relocations", With([](MzFile &m) { m.relocs = 2; }), {}, FarPointers},
        {"relocations tested before entry",
         With([](MzFile &m) { m.relocs = 2; m.entry = 0x100; }), {}, FarPointers},
        {"IP not 0", With([](MzFile &m) { m.entry = 0x0001; }), {}, NotZorm},
        {"CS not 0", With([](MzFile &m) { m.entry = 0x10000; }), {}, NotZorm},
        {"block cut short", With([](MzFile &m) { m.fileLen = 32 + 13; }), {}, ReadF},
        {"header beyond the file", With([](MzFile &m) { m.hdrParas = 100; m.fileLen = 84; }),
         {}, ReadF},
        {"ZORM at block offset 0",
         [] {
             Bytes b = MzFile().Build();
             b[32] = 'Z'; b[33] = 'O'; b[34] = 'R'; b[35] = 'M';
             b[36] = b[37] = b[38] = b[39] = 0;
             return b;
         }(),
         {}, NotZorm},
        {"zorm in lower case", With([](MzFile &m) { m.zorm = "zorm"; }), {}, NotZorm},
        {"code 0x1000 paragraphs", With([](MzFile &m) { m.codeParas = 0x1000; m.imageLen = 64; }),
         {}, Code64kB},
        {"code 0x0FFF paragraphs", With([](MzFile &m) { m.codeParas = 0x0FFF; }), {}, nullptr},
        {"data ends at the image's end",
         With([](MzFile &m) { m.imageLen = m.codeParas * 16 + m.dataLen; m.fileLen = 400; }), {},
         nullptr},
        {"data ends one byte beyond the image",
         With([](MzFile &m) { m.imageLen = m.codeParas * 16 + m.dataLen - 1; m.fileLen = 400; }),
         {}, BadInfo},
        {"code and data both empty",
         With([](MzFile &m) { m.codeParas = 0; m.dataLen = 0; m.bssEnd = 0; m.imageLen = 64; }),
         {}, BadInfo},
        {"image length negative (pages 0)",
         With([](MzFile &m) { m.pages = 0; m.lastPageBytes = 100; m.fileLen = 200; }), {},
         BadInfo},
        {"image length negative (header larger)",
         With([](MzFile &m) { m.hdrParas = 64; m.pages = 1; m.lastPageBytes = 0; }), {}, BadInfo},
        {"1024-byte file, pages 2, last page full, 512-byte header",
         With([](MzFile &m) {
             m.hdrParas = 32; m.pages = 2; m.lastPageBytes = 0;
             m.codeParas = 16; m.dataLen = 256; m.bssEnd = 256;
         }),
         {}, nullptr},
        {"load image over 65535 bytes, data at its end",
         With([](MzFile &m) { m.codeParas = 0x0FFF; m.dataLen = 4480; m.bssEnd = 5000; }), {},
         nullptr},
        {"largest header", With([](MzFile &m) { m.hdrParas = 0xFFFF; }), {}, nullptr},
        {"uninitialised data of negative length",
         With([](MzFile &m) { m.dataLen = 20; m.bssEnd = 19; }), {}, BadInfo},
        {"data + stack 65535", With([](MzFile &m) { m.bssEnd = 61439; }), {}, nullptr},
        {"data + stack 65536", With([](MzFile &m) { m.bssEnd = 61440; }), {}, Data64kB},
        {"data 1 + bss end 61439: unrounded sum 65535",
         With([](MzFile &m) { m.dataLen = 1; m.bssEnd = 61439; }), {}, nullptr},
        {"no stack, bss end 65535", With([](MzFile &m) { m.bssEnd = 65535; }), {"-s0"}, nullptr},
        {"stack + bss end just over", With([](MzFile &m) { m.bssEnd = 65520; }), {"-s32"},
         Data64kB},
        {"huge stack does not wrap under 64 kB", With([](MzFile &) {}), {"-s0xFFFFFFF0"},
         Data64kB},
    };
    for (const Case &c : cases) {
        TempDir dir;
        WriteFile(dir / "in.exe", c.input);
        std::vector<std::string> args = c.options;
        args.push_back("in.exe");
        args.push_back("out.zrm");
        RunResult run = RunTool(dir.path, args);
        if (c.error != nullptr) {
            EXPECT_EQ(run.out, Banner + ErrorText(c.error)) << c.name;
            EXPECT_EQ(run.status, 1) << c.name;
            EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"in.exe"}) << c.name;
        } else {
            EXPECT_EQ(run.out.rfind(std::string(Banner) + "                    Segment", 0), 0u)
                << c.name << "\n" << run.out;
            EXPECT_EQ(run.status, 0) << c.name;
        }
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(ReadFile(dir / "in.exe"), c.input) << c.name;
    }
}

// The output is never created over the file about to be read.
TEST(Analysis, SameFileIsRefused)
{
    struct SameCase {
        const char *name;
        void (*prepare)(const TempDir &);
        std::vector<std::string> args;
    };
    const SameCase cases[] = {
        {"identical names", [](const TempDir &) {}, {"prog.exe", "prog.exe"}},
        {"bare trailing dot",
         [](const TempDir &d) { rename((d / "prog.exe").c_str(), (d / "prog").c_str()); },
         {"prog."}},
        {"hard link",
         [](const TempDir &d) { ASSERT_EQ(link((d / "prog.exe").c_str(), (d / "twin").c_str()), 0); },
         {"prog.exe", "twin"}},
        {"symbolic link",
         [](const TempDir &d) { ASSERT_EQ(symlink("prog.exe", (d / "alias").c_str()), 0); },
         {"prog.exe", "alias"}},
        {"backslash path", [](const TempDir &) {}, {"prog.exe", ".\\prog.exe"}},
    };
    const Bytes input = MzFile().Build();
    for (const SameCase &c : cases) {
        TempDir dir;
        WriteFile(dir / "prog.exe", input);
        c.prepare(dir);
        std::vector<std::string> before = ListDir(dir.path);
        RunResult run = RunTool(dir.path, c.args);
        EXPECT_EQ(run.out, Banner + ErrorText("Input and output are the same file.")) << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(ListDir(dir.path), before) << c.name;
        for (const std::string &name : before)
            EXPECT_EQ(ReadFile(dir / name), input) << c.name << ": " << name;
    }
}

// Names are read as MS-DOS reads them; the files that result are the ones listed.
TEST(Analysis, DosNamesOnThisHost)
{
    struct NameCase {
        const char *name;
        std::vector<std::string> inputs;  // files made before the run
        std::vector<std::string> args;
        const char *error;                // null: converted
        std::vector<std::string> after;   // the directory's entries afterwards
    };
    const NameCase cases[] = {
        {"default extension found in any case", {"prog.exe"}, {"prog"}, nullptr,
         {"prog", "prog.exe"}},
        {"upper-case name, lower-case file", {"prog.exe"}, {"PROG.EXE", "out.bin"}, nullptr,
         {"out.bin", "prog.exe"}},
        {"bare trailing dot on the output", {"prog.exe"}, {"prog.exe", "out."}, nullptr,
         {"out", "prog.exe"}},
        {"backslash separates directories", {"sub/prog.exe"}, {"sub\\prog.exe"}, nullptr,
         {"sub", "sub/prog", "sub/prog.exe"}},
        {"last letter and digit", {"z9.exe"}, {"Z9.EXE", "out"}, nullptr, {"out", "z9.exe"}},
        {"first letter", {"a.exe"}, {"A.EXE", "out"}, nullptr, {"a.exe", "out"}},
        {"final component found in a subdirectory", {"sub/prog.exe"}, {"sub/PROG"}, nullptr,
         {"sub", "sub/PROG", "sub/prog.exe"}},
        {"missing input creates no output", {}, {"prog", "out"}, "Can't open input file.", {}},
        {"output in a missing directory", {"prog.exe"}, {"prog.exe", "none/out"},
         "Can't open output file.", {"prog.exe"}},
        {"default output of .x is the directory .", {".x"}, {".x"}, "Can't open output file.",
         {".x"}},
        {"empty argument", {}, {""}, "Can't open input file.", {}},
    };
    const Bytes input = MzFile().Build();
    for (const NameCase &c : cases) {
        TempDir dir;
        for (const std::string &file : c.inputs) {
            if (file.find('/') != std::string::npos)
                mkdir((dir / file.substr(0, file.find('/'))).c_str(), 0755);
            WriteFile(dir / file, input);
        }
        RunResult run = RunTool(dir.path, c.args);
        if (c.error != nullptr) {
            EXPECT_EQ(run.out, Banner + ErrorText(c.error)) << c.name;
            EXPECT_EQ(run.status, 1) << c.name;
        } else {
            EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
        }
        std::vector<std::string> after = ListDir(dir.path);
        if (Exists(dir / "sub"))
            for (const std::string &name : ListDir(dir / "sub"))
                after.push_back("sub/" + name);
        EXPECT_EQ(after, c.after) << c.name;
    }
}

TEST(Analysis, AbsolutePathIsAFileName)
{
    TempDir dir;
    WriteFile(dir / "prog.exe", MzFile().Build());
    RunResult run = RunTool("/", {"-s0x100", dir / "prog.exe"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Exists(dir / "prog"));
}

}  // namespace
