// Input analysis end to end: which MZ files are refused, and with what message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Builds an MZ file from MzFile's defaults after one edit, so each row states only what it
// changes.
Bytes With(void (*edit)(MzFile &))
{
    MzFile mz;
    edit(mz);
    return mz.Build();
}

// One row of the table below: the bytes written as in.exe, the options placed before the two file
// names, and what the run must print and produce.
struct Case {
    const char *name;
    Bytes input;
    std::vector<std::string> options;
    std::string out;    // what follows the banner: the table, and the message of a refusal
    const char *why;    // the reason on standard error, for the input in.exe
    long outputLength = 0;  // of the output made; 0: refused, no output
};

// The lines printed on standard output for each kind of refusal. ReadF comes first: a 27-byte file
// fails before any header test, even with its signature, relocations and entry all wrong.
const std::string ReadF = ErrorText("Can't read input file.");
const std::string NotDosExe = ErrorText("Input file is not a DOS EXE-file.");
const std::string NotZorm = ErrorText("Input file is not exportable to ZORM.");
const std::string FarPointers = ErrorText("Program uses far or huge pointers or functions.");
const std::string BadInfo = ErrorText("Bad ZORM information block.");
const std::string Code64kB = ErrorText("Text segment exceeds 64kB.");
const std::string Data64kB = ErrorText("Data + stack segment exceed 64kB.");

// Reasons shared by several rows, which must match them word for word.
const char *const NoZorm = "no \"ZORM\" at image offset 4";
const char *const FromZM = "it begins with the bytes 5A 4D, not \"MZ\"";
// The row that sets entry 0x100 as well still gets this reason, because relocations are tested
// before the entry point.
const char *const TwoRelocations =
    "2 relocations; a program linked with the ZORM start-up code has exactly 1";

// Rows follow from the default MzFile: code ends at byte 64 and data at 84, so files cut to 63 or
// 83 bytes are caught only while copying, after the table prints. 0x1000 code paragraphs make 4096
// times 16 = 65536 bytes, one over, while 0x0FFF makes 65520. The block at byte 32 needs 14 bytes,
// so 45 is one short; 100 header paragraphs move it to byte 1600.
TEST(Analysis, RejectionsAndBoundaries)
{
    // The table of the default MzFile: code 32 bytes at 32, data 20 at 64, uninitialised 80.
    const std::string table = MzFileTable;
    // The data budget uses unrounded lengths: bss end 61439 with data 20 gives 20 + 61419 + 4096 =
    // 65535 and passes, 61440 gives 65536 and fails; with data 1 the sum is again 65535 and
    // passes, though the table shows data rounded to 16 and bss to 61440. With -s0xFFFFFFF0 the
    // sum 4294967380 must appear in full, not wrapped to 32 bits.
    const Case cases[] = {
        {"valid", With([](MzFile &) {}), {}, table, "", 88},
        {"27 bytes", With([](MzFile &m) { m.fileLen = 27; }), {}, ReadF,
         "the file has 27 bytes; an MZ header needs 28"},
        {"27 bytes of a header that fails every later check",
         With([](MzFile &m) { m.fileLen = 27; m.signature = "ZM"; m.relocs = 2; m.entry = 1; }),
         {}, ReadF, "the file has 27 bytes; an MZ header needs 28"},
        {"28 bytes: the header is read and tested",
         With([](MzFile &m) { m.fileLen = 28; m.signature = "ZM"; }), {}, NotDosExe, FromZM},
        {"ZM", With([](MzFile &m) { m.signature = "ZM"; }), {}, NotDosExe, FromZM},
        {"mz", With([](MzFile &m) { m.signature = "mz"; }), {}, NotDosExe,
         "it begins with the bytes 6D 7A, not \"MZ\""},
        {"no relocation", With([](MzFile &m) { m.relocs = 0; }), {}, FarPointers,
         "0 relocations; a program linked with the ZORM start-up code has exactly 1"},
        {"two relocations", With([](MzFile &m) { m.relocs = 2; }), {}, FarPointers,
         TwoRelocations},
        {"relocations tested before entry",
         With([](MzFile &m) { m.relocs = 2; m.entry = 0x100; }), {}, FarPointers, TwoRelocations},
        {"IP not 0", With([](MzFile &m) { m.entry = 0x0001; }), {}, NotZorm,
         "entry point 0000:0001; it must be 0000:0000"},
        {"CS not 0", With([](MzFile &m) { m.entry = 0x10000; }), {}, NotZorm,
         "entry point 0001:0000; it must be 0000:0000"},
        {"block cut short", With([](MzFile &m) { m.fileLen = 32 + 13; }), {}, ReadF,
         "the information block at byte 32 needs 14 bytes; the file has 45"},
        {"header beyond the file", With([](MzFile &m) { m.hdrParas = 100; m.fileLen = 84; }),
         {}, ReadF, "the information block at byte 1600 needs 14 bytes; the file has 84"},
        {"ZORM at block offset 0",
         [] {
             // Puts "ZORM" at image offset 0, file byte 32, and zeroes file bytes 36 to 39, image
             // offset 4 where the check looks, leaving only the misplaced copy.
             Bytes b = MzFile().Build();
             b[32] = 'Z'; b[33] = 'O'; b[34] = 'R'; b[35] = 'M';
             b[36] = b[37] = b[38] = b[39] = 0;
             return b;
         }(),
         {}, NotZorm, NoZorm},
        {"zorm in lower case", With([](MzFile &m) { m.zorm = "zorm"; }), {}, NotZorm, NoZorm},
        {"code 0x1000 paragraphs", With([](MzFile &m) { m.codeParas = 0x1000; m.imageLen = 64; }),
         {}, Code64kB, "code of 65536 bytes (4096 paragraphs); at most 65535"},
        {"code 0xFFFF paragraphs", With([](MzFile &m) { m.codeParas = 0xFFFF; m.imageLen = 64; }),
         {}, Code64kB, "code of 1048560 bytes (65535 paragraphs); at most 65535"},
        {"code 0x0FFF paragraphs", With([](MzFile &m) { m.codeParas = 0x0FFF; }), {},
         Table(24, 65520, 65544, 32, 65576, 80, 4096), "", 65576},
        {"data ends at the image's end",
         With([](MzFile &m) { m.imageLen = m.codeParas * 16 + m.dataLen; m.fileLen = 400; }), {},
         table, "", 88},
        {"data ends one byte beyond the image",
         With([](MzFile &m) { m.imageLen = m.codeParas * 16 + m.dataLen - 1; m.fileLen = 400; }),
         {}, BadInfo,
         "initialised data ends 1 bytes past the load image (image 51 bytes, code 32, data 20)"},
        {"code and data both empty",
         With([](MzFile &m) { m.codeParas = 0; m.dataLen = 0; m.bssEnd = 0; m.imageLen = 64; }),
         {}, BadInfo, "code and data both empty"},
        {"no code, one byte of data",
         With([](MzFile &m) { m.codeParas = 0; m.dataLen = 1; m.bssEnd = 1; m.fileLen = 48; }),
         {}, Table(24, 0, 24, 16, 40, 0, 4096), "", 40},
        {"image length negative (pages 0)",
         With([](MzFile &m) { m.pages = 0; m.lastPageBytes = 100; m.fileLen = 200; }), {},
         BadInfo,
         "initialised data ends 52 bytes past the load image (image 0 bytes, code 32, data 20)"},
        {"image length negative (header larger)",
         With([](MzFile &m) { m.hdrParas = 64; m.pages = 1; m.lastPageBytes = 0; }), {}, BadInfo,
         "initialised data ends 52 bytes past the load image (image 0 bytes, code 32, data 20)"},
        {"1024-byte file, pages 2, last page full, 512-byte header",
         With([](MzFile &m) {
             // 32 header paragraphs are 512 bytes; 2 pages with a last-page count of 0 make the
             // image 1024 - 512 = 512 bytes, and 16 code paragraphs plus 256 data bytes end
             // exactly there.
             m.hdrParas = 32; m.pages = 2; m.lastPageBytes = 0;
             m.codeParas = 16; m.dataLen = 256; m.bssEnd = 256;
         }),
         {}, Table(24, 256, 280, 256, 536, 0, 4096), "", 536},
        {"load image over 65535 bytes, data at its end",
         With([](MzFile &m) { m.codeParas = 0x0FFF; m.dataLen = 4480; m.bssEnd = 5000; }), {},
         Table(24, 65520, 65544, 4480, 70024, 528, 4096), "", 70024},
        {"largest header", With([](MzFile &m) { m.hdrParas = 0xFFFF; }), {}, table, "", 88},
        {"uninitialised data of negative length",
         With([](MzFile &m) { m.dataLen = 20; m.bssEnd = 19; }), {}, BadInfo,
         "uninitialised data ends at byte 19, inside the 20 bytes of initialised data"},
        {"no uninitialised data", With([](MzFile &m) { m.dataLen = 20; m.bssEnd = 20; }), {},
         Table(24, 32, 56, 32, 88, 0, 4096), "", 88},
        {"data + stack 65535", With([](MzFile &m) { m.bssEnd = 61439; }), {},
         Table(24, 32, 56, 32, 88, 61424, 4096), "", 88},
        {"data + stack 65536", With([](MzFile &m) { m.bssEnd = 61440; }), {}, Data64kB,
         "data 20 + uninitialised data 61420 + stack and gap 4096 = 65536 bytes; at most 65535"},
        {"data 1 + bss end 61439: unrounded sum 65535",
         With([](MzFile &m) { m.dataLen = 1; m.bssEnd = 61439; }), {},
         Table(24, 32, 56, 16, 72, 61440, 4096), "", 72},
        {"no stack, bss end 65535", With([](MzFile &m) { m.bssEnd = 65535; }), {"-s0"},
         Table(24, 32, 56, 32, 88, 65520, 0), "", 88},
        {"stack + bss end just over", With([](MzFile &m) { m.bssEnd = 65520; }), {"-s32"},
         Data64kB,
         "data 20 + uninitialised data 65500 + stack and gap 32 = 65552 bytes; at most 65535"},
        {"huge stack does not wrap under 64 kB", With([](MzFile &) {}), {"-s0xFFFFFFF0"},
         Data64kB,
         "data 20 + uninitialised data 80 + stack and gap 4294967280 = 4294967380 bytes; at most "
         "65535"},
        // The header promises more than the file holds: found only while copying.
        {"code cut short", With([](MzFile &m) { m.fileLen = 63; }), {}, table + ReadF,
         "the code ends at byte 64 of a 63-byte file"},
        {"data cut short", With([](MzFile &m) { m.fileLen = 83; }), {}, table + ReadF,
         "the data ends at byte 84 of a 83-byte file"},
    };
    // Each row runs in a fresh directory with its options first, then in.exe and out.zrm; the
    // banner always precedes the expected output.
    for (const Case &c : cases) {
        TempDir dir;
        WriteFile(dir / "in.exe", c.input);
        std::vector<std::string> args = c.options;
        args.push_back("in.exe");
        args.push_back("out.zrm");
        RunResult run = RunTool(dir.path, args);
        EXPECT_EQ(run.out, Banner + c.out) << c.name;
        // A refusal must leave in.exe as the only entry, so neither an output nor a temporary
        // remains, and must name in.exe with its reason on standard error.
        if (c.outputLength == 0) {
            EXPECT_EQ(run.status, 1) << c.name;
            EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"in.exe"}) << c.name;
            EXPECT_EQ(run.err, WhyLine("in.exe", c.why)) << c.name;
        } else {
            EXPECT_EQ(run.status, 0) << c.name;
            EXPECT_EQ(run.err, "") << c.name;
            EXPECT_EQ(ReadFile(dir / "out.zrm").size(), static_cast<std::size_t>(c.outputLength))
                << c.name;
        }
        // In both outcomes the input must still hold exactly the bytes written.
        EXPECT_EQ(ReadFile(dir / "in.exe"), c.input) << c.name;
    }
}

// The output is never created over the file about to be read.
TEST(Analysis, SameFileIsRefused)
{
    // Each row prepares the directory, then passes arguments whose output reaches the input file
    // by name, by link or by another spelling of its path.
    struct SameCase {
        const char *name;
        void (*prepare)(const TempDir &);
        std::vector<std::string> args;
        std::string output;  // the output's name, as the host names it
    };
    // A Windows-built tool reports the output with its backslash; elsewhere the expected name has
    // a slash.
    const bool windows = WindowsTool();  // keeps the backslash
    // The trailing-dot row renames prog.exe to prog and passes only "prog.", whose default output
    // is prog itself.
    const SameCase cases[] = {
        {"identical names", [](const TempDir &) {}, {"prog.exe", "prog.exe"}, "prog.exe"},
        {"bare trailing dot",
         [](const TempDir &d) { rename((d / "prog.exe").c_str(), (d / "prog").c_str()); },
         {"prog."}, "prog"},
        {"hard link",
         [](const TempDir &d) { ASSERT_EQ(link((d / "prog.exe").c_str(), (d / "twin").c_str()), 0); },
         {"prog.exe", "twin"}, "twin"},
        {"symbolic link",
         [](const TempDir &d) { ASSERT_EQ(symlink("prog.exe", (d / "alias").c_str()), 0); },
         {"prog.exe", "alias"}, "alias"},
        {"backslash path", [](const TempDir &) {}, {"prog.exe", ".\\prog.exe"},
         windows ? ".\\prog.exe" : "./prog.exe"},
    };
    // One valid program serves every row, so each refusal comes from the names alone.
    const Bytes input = MzFile().Build();
    for (const SameCase &c : cases) {
        TempDir dir;
        WriteFile(dir / "prog.exe", input);
        c.prepare(dir);
        std::vector<std::string> before = ListDir(dir.path);
        // A refusal must change nothing: the same entries before and after, each of them, links
        // included, still holding the input bytes.
        RunResult run = RunTool(dir.path, c.args);
        EXPECT_EQ(run.out, Banner + ErrorText("Input and output are the same file.")) << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err, WhyLine(c.output, "the same file as the input")) << c.name;
        EXPECT_EQ(ListDir(dir.path), before) << c.name;
        for (const std::string &name : before)
            EXPECT_EQ(ReadFile(dir / name), input) << c.name << ": " << name;
    }
}

// Names are read as MS-DOS reads them; the files that result are the ones listed.
TEST(Analysis, DosNamesOnThisHost)
{
    // One row per naming rule: files made beforehand, the arguments, the expected error or null,
    // the standard-error line and the entries left afterwards.
    struct NameCase {
        const char *name;
        std::vector<std::string> inputs;  // files made before the run
        std::vector<std::string> args;
        const char *error;                // null: converted
        std::string why;                  // the line on standard error
        std::vector<std::string> after;   // the directory's entries afterwards
    };
    const std::string noFile = SystemText(ENOENT);
    // The missing-input rows show the default extension added in upper case, so "prog" is reported
    // as prog.EXE and an empty argument as .EXE; a conversion's list holds the output it named,
    // such as prog beside prog.exe.
    const NameCase cases[] = {
        {"default extension found in any case", {"prog.exe"}, {"prog"}, nullptr, "",
         {"prog", "prog.exe"}},
        {"upper-case name, lower-case file", {"prog.exe"}, {"PROG.EXE", "out.bin"}, nullptr, "",
         {"out.bin", "prog.exe"}},
        {"bare trailing dot on the output", {"prog.exe"}, {"prog.exe", "out."}, nullptr, "",
         {"out", "prog.exe"}},
        {"backslash separates directories", {"sub/prog.exe"}, {"sub\\prog.exe"}, nullptr, "",
         {"sub", "sub/prog", "sub/prog.exe"}},
        {"last letter and digit", {"z9.exe"}, {"Z9.EXE", "out"}, nullptr, "", {"out", "z9.exe"}},
        {"first letter", {"a.exe"}, {"A.EXE", "out"}, nullptr, "", {"a.exe", "out"}},
        {"lower-case name, upper-case file: first letter", {"A.EXE"}, {"a.exe", "out"}, nullptr,
         "", {"A.EXE", "out"}},
        {"lower-case name, upper-case file: last letter and digit", {"Z9.EXE"}, {"z9", "out"},
         nullptr, "", {"Z9.EXE", "out"}},
        {"final component found in a subdirectory", {"sub/prog.exe"}, {"sub/PROG"}, nullptr, "",
         {"sub", "sub/PROG", "sub/prog.exe"}},
        {"missing input creates no output", {}, {"prog", "out"}, "Can't open input file.",
         WhyLine("prog.EXE", "cannot open it: " + noFile), {}},
        {"output in a missing directory", {"prog.exe"}, {"prog.exe", "none/out"},
         "Can't open output file.",
         WhyLine("none/out", PosixReason("following its path: " + SystemText(ENOENT))), {"prog.exe"}},
        {"default output of .x is the directory .", {".x"}, {".x"}, "Can't open output file.",
         WhyLine(".", PosixReason("a directory")), {".x"}},
        {"empty argument", {}, {""}, "Can't open input file.",
         WhyLine(".EXE", "cannot open it: " + noFile), {}},
    };
    const Bytes input = MzFile().Build();
    for (const NameCase &c : cases) {
        TempDir dir;
        // Only one directory level is made, from the part before the first slash, which is enough
        // for the sub/ rows.
        for (const std::string &file : c.inputs) {
            if (file.find('/') != std::string::npos)
                mkdir((dir / file.substr(0, file.find('/'))).c_str(), 0755);
            WriteFile(dir / file, input);
        }
        RunResult run = RunTool(dir.path, c.args);
        // Errors check the banner and message on standard output with status 1; conversions check
        // status 0 only, showing the output when that fails.
        if (c.error != nullptr) {
            EXPECT_EQ(run.out, Banner + ErrorText(c.error)) << c.name;
            EXPECT_EQ(run.status, 1) << c.name;
        } else {
            EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
        }
        // Standard error is checked through ErrIs for every row, conversions included.
        EXPECT_PRED2(ErrIs, run.err, c.why) << c.name;
        std::vector<std::string> after = ListDir(dir.path);
        // Entries of sub are added with a sub/ prefix, as the rows list them.
        if (Exists(dir / "sub"))
            for (const std::string &name : ListDir(dir / "sub"))
                after.push_back("sub/" + name);
        EXPECT_EQ(after, c.after) << c.name;
    }
}

// With / as the working directory, an absolute input path is still taken as a file name, and the
// output lands beside it as prog, without extension.
TEST(Analysis, AbsolutePathIsAFileName)
{
    TempDir dir;
    WriteFile(dir / "prog.exe", MzFile().Build());
    RunResult run = RunTool("/", {"-s0x100", dir / "prog.exe"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Exists(dir / "prog"));
}

}  // namespace
