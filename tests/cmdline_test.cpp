// Command line: numbers, names, options, and the usage text end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "support.h"

namespace {

// The expected values show roundUp going up to the next multiple of 16 in 32-bit arithmetic.
// 0xFFFFFFF0 is the largest multiple of 16 that fits, so 0xFFFFFFF1 has nowhere to go and comes
// out as 0.
TEST(Helpers, RoundUpAndLittleEndianFields)
{
    EXPECT_EQ(roundUp(0), 0u);
    EXPECT_EQ(roundUp(1), 16u);
    EXPECT_EQ(roundUp(16), 16u);
    EXPECT_EQ(roundUp(17), 32u);
    EXPECT_EQ(roundUp(31), 32u);
    EXPECT_EQ(roundUp(15), 16u);
    EXPECT_EQ(roundUp(0xFFFFFFF0u), 0xFFFFFFF0u);
    EXPECT_EQ(roundUp(0xFFFFFFF1u), 0u);

    // Bytes 0x4D then 0x5A read back as the word 0x5A4D, which shows the helpers are
    // little-endian: the low byte sits at the lower offset.
    Buffer[0] = 0x4D;
    Buffer[1] = 0x5A;
    EXPECT_EQ(GetWord(0), 0x5A4D);
    // The dword at offset 2 fills bytes 2 to 5, low byte first, and leaves bytes 0 and 1 alone, so
    // the "MZ" check below still sees them.
    SetDWord(2, 0x12345678);
    EXPECT_EQ(Buffer[2], 0x78);
    EXPECT_EQ(Buffer[5], 0x12);
    EXPECT_EQ(GetDWord(2), 0x12345678u);
    EXPECT_TRUE(TestText(0, "MZ"));
    // An empty text is expected to match, and the "mz" case shows that the comparison is
    // case-sensitive.
    EXPECT_TRUE(TestText(0, ""));
    EXPECT_FALSE(TestText(0, "mz"));
}

// Holds one input text, whether ReadNumber must accept it, and the value it must produce when it
// does.
struct NumberCase {
    const char *text;
    bool ok;
    DWord value;
};

// Leading 0 means octal and 0x or 0X means hex; anything else is decimal, so "08" fails on a digit
// octal lacks. Signs, exponents, trailing characters and values above 32 bits are all refused.
TEST(ReadNumber, CNotation)
{
    const NumberCase cases[] = {
        {"0", true, 0},
        {"010", true, 8},
        {"08", false, 0},
        {"0x", false, 0},
        {"0X1F", true, 31},
        {"0x1f", true, 31},
        {"0xa", true, 10},  // the ends of each range of digits
        {"0xF", true, 15},
        {"0XAf", true, 175},
        {"07", true, 7},
        {"0x9", true, 9},
        {"4096", true, 4096},
        {"1e3", false, 0},
        {"-5", false, 0},
        {"", false, 0},
        {"x10", false, 0},
        {"12:", false, 0},     // ":" follows "9" in ASCII
        {"0x1g", false, 0},
        {"4294967295", true, 0xFFFFFFFF},
        {"0xFFFFFFFF", true, 0xFFFFFFFF},
        {"037777777777", true, 0xFFFFFFFF},
        {"4294967296", false, 0},  // beyond 32 bits: refused, not wrapped
        {"0x100000000", false, 0},
        {"040000000000", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const NumberCase &c : cases) {
        // The sentinel proves that a refused text leaves the output untouched, while an accepted
        // one must overwrite it with exactly the expected value.
        DWord value = 0xDEADBEEF;
        EXPECT_EQ(ReadNumber(c.text, &value) == True, c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 0xDEADBEEF) << c.text;
    }
}

// Runs CommandLine in this process on a fresh state.
Bool Parse(std::vector<std::string> args)
{
    // CommandLine writes the globals InFName, OutFName and StackLen, so each call resets them:
    // empty names and the 0x1000 default stack, so no case sees what an earlier one left.
    InFName[0] = OutFName[0] = '\0';
    StackLen = 0x1000;
    // A program name goes in as argv[0], as in a real main, so CommandLine sees the arguments from
    // index 1.
    args.insert(args.begin(), "exe2zorm");
    std::vector<char *> argv;
    // &arg[0] gives a writable char * into the strings of args, which stay alive until CommandLine
    // returns; the trailing nullptr ends argv as main's does.
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return CommandLine(static_cast<int>(args.size()), argv.data());
}

struct NameCase {
    std::vector<std::string> args;
    const char *in;
    const char *out;
};

// Only an input without an extension gets ".EXE". The default output is the input with its last
// extension cut to a bare ".", so "a.b.c" gives "a.b". Only a dot after the last '\' or '/' starts
// an extension, which is why "dir.x/prog" still gets one.
TEST(CommandLine, Names)
{
    const NameCase cases[] = {
        {{"prog"}, "prog.EXE", "prog."},
        {{"prog.exe"}, "prog.exe", "prog."},
        {{"prog.com"}, "prog.com", "prog."},
        {{"prog", "out"}, "prog.EXE", "out."},
        {{"prog.exe", "out.bin"}, "prog.exe", "out.bin"},
        {{"c:\\dir.x\\prog"}, "c:\\dir.x\\prog.EXE", "c:\\dir.x\\prog."},
        {{"a.b.c"}, "a.b.c", "a.b"},
        {{".x"}, ".x", "."},
        {{""}, ".EXE", "."},
        {{"prog."}, "prog.", "prog."},
        {{"dir.x/prog"}, "dir.x/prog.EXE", "dir.x/prog."},
        {{"/home/me/prog.exe"}, "/home/me/prog.exe", "/home/me/prog."},
        {{"/s100", "/tmp/a.b/prog"}, "/tmp/a.b/prog.EXE", "/tmp/a.b/prog."},
    };
    for (const NameCase &c : cases) {
        // ASSERT stops the loop on a refused parse, so the names of a stale earlier case are never
        // compared.
        ASSERT_TRUE(Parse(c.args)) << c.args[0];
        EXPECT_STREQ(InFName, c.in) << c.args[0];
        EXPECT_STREQ(OutFName, c.out) << c.args[0];
    }
}

struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    DWord stack;
};

// -s and /s work in either case, may come before or after the names, and the last one wins. The
// value is rounded up to 16: 100 is 6*16+4, so 112, and octal 010 is 8, so 16.
TEST(CommandLine, Options)
{
    const OptionCase cases[] = {
        {{"-S0x2000", "prog"}, true, 8192},
        {{"/s100", "prog"}, true, 112},
        {{"-s010", "prog"}, true, 16},
        {{"-s0x1F", "prog"}, true, 32},  // rounded up to 16
        {{"-s15", "prog"}, true, 16},
        {{"-s16", "prog"}, true, 16},
        {{"-s17", "prog"}, true, 32},
        {{"-s0", "prog"}, true, 0},
        {{"prog", "-s8192"}, true, 8192},
        {{"-s16", "prog", "-s32"}, true, 32},
        {{"prog"}, true, 4096},
        {{"-s0xFFFFFFF0", "prog"}, true, 0xFFFFFFF0},
        {{"-s0xFFFFFFF1", "prog"}, false, 0},  // would round up to 0
        {{"-s4294967296", "prog"}, false, 0},
        {{"-s", "prog"}, false, 0},
        {{"-s09", "prog"}, false, 0},
        {{"-x", "prog"}, false, 0},
        {{"-", "prog"}, false, 0},
        {{"/x", "prog"}, false, 0},
        {{"/", "prog"}, false, 0},
        {{"a", "b", "c"}, false, 0},
        {{"-s4096"}, false, 0},
        {{}, false, 0},
    };
    for (const OptionCase &c : cases) {
        // An empty argument list has no c.args[0], so it gets a fixed label.
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        ASSERT_EQ(Parse(c.args) == True, c.ok) << label;
        // Failing rows hold a placeholder 0 stack, so only successful parses are compared.
        if (c.ok) {
            EXPECT_EQ(StackLen, c.stack) << label;
        }
    }
}

TEST(CommandLine, NamesMustFitWithTheirExtension)
{
    // The input gets ".EXE": 4091 characters make 4095, the most a 4096-byte name holds.
    EXPECT_TRUE(Parse({std::string(4091, 'a')}));
    EXPECT_EQ(std::strlen(InFName), 4095u);
    // 4092 characters plus ".EXE" make 4096, one more than the buffer holds with its terminator.
    EXPECT_FALSE(Parse({std::string(4092, 'a')}));
    // A name with an extension is kept as it is; the output gets only a bare ".".
    EXPECT_TRUE(Parse({std::string(4091, 'a') + ".xyz"}));
    // 4091 a's plus "." make 4092 bytes, well inside the limit.
    EXPECT_STREQ(OutFName, (std::string(4091, 'a') + ".").c_str());
    // 4096 + 2 = 4098 bytes, too long even without an added extension.
    EXPECT_FALSE(Parse({std::string(4096, 'a') + ".e"}));
    // The output gets a bare ".": 4094 + 1 = 4095 fits, and 4095 + 1 = 4096 below does not.
    EXPECT_TRUE(Parse({"p.exe", std::string(4094, 'o')}));
    EXPECT_FALSE(Parse({"p.exe", std::string(4095, 'o')}));
}

// End to end: arguments that do not fit give the usage text, exit 0, and touch no file.
// Standard error says why, unless the arguments asked for the usage text.
TEST(CommandLineEndToEnd, UsageText)
{
    struct UsageCase {
        std::vector<std::string> args;
        std::string why;  // the reason on standard error; empty: none
    };
    // The suffix shared by the three stack values that fail by size, whether past 32 bits or past
    // 0xFFFFFFF0 once rounded.
    const std::string tooLarge = ": larger than 0xFFFFFFF0, the largest stack and gap";
    // The help spellings -h, --help, /?, -? and /H give the usage text with nothing on standard
    // error, wherever they stand; "-help" is an unknown option instead.
    const UsageCase cases[] = {
        {{}, ""},
        {{"-h"}, ""},
        {{"--help"}, ""},
        {{"/?"}, ""},
        {{"-?", "prog"}, ""},
        {{"prog", "/H"}, ""},
        {{"-s", "prog"}, "'-s': not a number in C notation"},
        {{"-s09", "prog"}, "'-s09': not a number in C notation"},
        {{"-sx10", "prog"}, "'-sx10': not a number in C notation"},
        {{"-x", "prog"}, "'-x' is not an option; the only option is -s#"},
        {{"-", "prog"}, "'-' is not an option; the only option is -s#"},
        {{"/x", "prog"}, "'/x' is not an option; the only option is -s#"},
        {{"-help", "prog"}, "'-help' is not an option; the only option is -s#"},
        {{"a", "b", "c"}, "a third file name 'c'"},
        {{"-s4096"}, "no input file named"},
        {{"-s4294967296", "prog"}, "'-s4294967296'" + tooLarge},
        {{"-s0xFFFFFFF1", "prog"}, "'-s0xFFFFFFF1'" + tooLarge},
        {{"-s99999999999999999999999", "prog"}, "'-s99999999999999999999999'" + tooLarge},
        {{std::string(5000, 'n')}, "a file name of 5000 bytes; at most 4095"},
        {{std::string(4096, 'n') + ".e"}, "a file name of 4098 bytes; at most 4095"},
        // still within a Windows command line
        {{"prog", std::string(30000, 'o')}, "a file name of 30000 bytes; at most 4095"},
        // The input gets ".EXE" and an output without an extension a bare ".".
        {{std::string(4092, 'n')},
         "a file name of 4092 bytes, 4096 with its default extension; at most 4095"},
        {{"p.exe", std::string(4095, 'o')},
         "a file name of 4095 bytes, 4096 with its default extension; at most 4095"},
        // Counted in bytes: 2,100 letters of two bytes each in UTF-8.
        {{[] {
              // Builds 2100 copies of a two-byte sequence, 4200 bytes, so the limit is checked on
              // bytes and not on characters.
              std::string name;
              for (int i = 0; i < 2100; ++i)
                  name += "\xc3\xa9";
              return name;
          }()},
         "a file name of 4200 bytes; at most 4095"},
    };
    for (const UsageCase &c : cases) {
        // A fresh empty directory per case, so an empty listing afterwards proves the tool created
        // no file.
        TempDir dir;
        RunResult run = RunTool(dir.path, c.args);
        // Cut to 20 characters, since some arguments run to 30000 bytes.
        std::string label = c.args.empty() ? "(none)" : c.args[0].substr(0, 20);
        // Every case, error or help alike, prints the banner and usage on standard output and
        // exits with 0.
        EXPECT_EQ(run.out, std::string(Banner) + Usage) << label;
        EXPECT_EQ(run.err, c.why.empty() ? "" : WhyLine("", c.why)) << label;
        EXPECT_EQ(run.status, 0) << label;
        EXPECT_TRUE(ListDir(dir.path).empty()) << label;
    }
}

}  // namespace
