// zorminfo held to exe2zorm: the same layout, the same first misfit, every conversion
// verified and every planted difference found; its JSON read by Python's parser.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "zorminfo/ids.h"
#include "zorminfo/input.h"

namespace {

struct Ran {
    std::string out, err;
    int status;
};

// The shell command line that runs command in dir, its streams captured.
std::string InDir(const std::string &dir, const std::string &command)
{
    return "cd '" + dir + "' && { " + command + "; } >.out 2>.err </dev/null";
}

// What a run of InDir's command line left, raw its status from system() or pclose().
Ran Collect(const std::string &dir, int raw)
{
    Ran run{"", "", WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
    Bytes out = ReadFile(dir + "/.out"), err = ReadFile(dir + "/.err");
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    std::remove((dir + "/.out").c_str());
    std::remove((dir + "/.err").c_str());
    return run;
}

// Runs a shell command line in dir, its streams captured.
Ran Shell(const std::string &dir, const std::string &command)
{
    return Collect(dir, std::system(InDir(dir, command).c_str()));
}

// ZORMINFO_BIN and EXE2ZORM_BIN name other builds, such as one run under qemu.
std::string Tool(const char *variable, const char *built, const std::string &args)
{
    const char *other = std::getenv(variable);
    return std::string("'") + (other != nullptr ? other : built) + "' " + args;
}

std::string Zorminfo(const std::string &args)
{
    return Tool("ZORMINFO_BIN", ZORMINFO_BIN, args);
}

std::string Exe2zorm(const std::string &args)
{
    return Tool("EXE2ZORM_BIN", EXE2ZORM_BIN, args);
}

// zorminfo's manual page; ZORMINFO_MANUAL names a copy another user may read.
std::string Manual()
{
    const char *other = std::getenv("ZORMINFO_MANUAL");
    return other != nullptr ? other : ZORMINFO_MANUAL;
}

// One FILE of a JSON document as zorminfo_json.py sums it up, after its checks.
struct Summary {
    std::string name, kind, message, reason, table, difference;
};

// Checks the documents, all with one run of Python, which is slow to start.
std::vector<Summary> CheckJsons(const std::string &dir, const std::vector<std::string> &jsons)
{
    std::string names;
    for (std::size_t i = 0; i < jsons.size(); i++) {
        std::string name = ".json" + std::to_string(i);
        std::ofstream(dir + "/" + name, std::ios::binary) << jsons[i];
        names += " " + name;
    }
    const char *check = std::getenv("ZORMINFO_JSON_CHECK");  // a copy another user may read
    const char *python = std::getenv("PYTHON3");  // one another user may run
    // Every id given must be in the manual page's list.
    Ran run = Shell(dir, std::string(python != nullptr ? python : PYTHON3) + " '" +
                             (check != nullptr ? check : ZORMINFO_JSON_CHECK) + "' --manual '" + Manual() + "'" + names);
    for (std::size_t i = 0; i < jsons.size(); i++)
        std::remove((dir + "/.json" + std::to_string(i)).c_str());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<Summary> files;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::size_t from = 0, tab;
        while ((tab = line.find('\t', from)) != std::string::npos) {
            f.push_back(line.substr(from, tab - from));
            from = tab + 1;
        }
        f.push_back(line.substr(from));
        f.resize(6);
        files.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return files;
}

std::vector<Summary> CheckJson(const std::string &dir, const std::string &json)
{
    return CheckJsons(dir, {json});
}

// exe2zorm's table, its lines joined by "|", from what follows its banner.
std::string TableOf(const std::string &out)
{
    std::string rest = out.substr(std::string(Banner).size());
    std::string table;
    std::istringstream lines(rest);
    std::string line;
    for (int i = 0; i < 6 && std::getline(lines, line) && line.rfind("Error: ", 0) != 0; i++)
        table += (i == 0 ? "" : "|") + line;
    return table;
}

// What the two commands made of one input, with the options given to both.
struct Pair {
    std::string label;
    Ran convert, human, json, verify;
};

Pair RunBoth(const TempDir &dir, const std::string &label, const Bytes &input, const std::string &options)
{
    WriteFile(dir / "in.exe", input);
    std::remove((dir / "out.zrm").c_str());
    Pair p{label, Shell(dir.path, Exe2zorm(options + " in.exe out.zrm")),
           Shell(dir.path, Zorminfo(options + " in.exe")), Shell(dir.path, Zorminfo(options + " --json in.exe")),
           {"", "", 0}};
    if (p.convert.status == 0)
        p.verify = Shell(dir.path, Zorminfo(options + " --verify in.exe out.zrm"));
    return p;
}

// Holds zorminfo to exe2zorm: s sums up zorminfo's JSON for the input.
void Compare(const Pair &p, const Summary &s)
{
    const std::string &label = p.label;
    const Ran &convert = p.convert, &human = p.human;
    EXPECT_EQ(p.json.status, human.status) << label;
    const std::string table = convert.status == 0 || convert.out.find("Lenght") != std::string::npos
                                  ? TableOf(convert.out)
                                  : "";
    if (convert.status == 0) {
        EXPECT_EQ(s.kind, "program") << label;
        EXPECT_EQ(s.message, "") << label;
        EXPECT_EQ(human.status, 0) << label << human.out;
        EXPECT_EQ(s.table, table) << label;
        // The table itself, line for line, in the human form.
        std::string lines = table;
        for (std::size_t bar; (bar = lines.find('|')) != std::string::npos;)
            lines[bar] = '\n';
        EXPECT_NE(human.out.find(lines + "\n"), std::string::npos) << label << human.out;
        EXPECT_EQ(p.verify.status, 0) << label << p.verify.out << p.verify.err;
        return;
    }
    // exe2zorm's message and reason for in.exe.
    std::size_t at = convert.out.find("Error: ");
    ASSERT_NE(at, std::string::npos) << label;
    std::string message = convert.out.substr(at + 7, convert.out.find('\n', at) - at - 7);
    const std::string prefix = "exe2zorm: in.exe: ";
    ASSERT_EQ(convert.err.rfind(prefix, 0), 0u) << label << convert.err;
    std::string reason = convert.err.substr(prefix.size(), convert.err.size() - prefix.size() - 1);
    // A program cut short within its header is a misfit, as exe2zorm has it, and nothing
    // of the file is trouble: standard error stays empty.
    EXPECT_EQ(human.err, "") << label;
    if (s.kind == "other") {  // no "MZ": neither a program nor a ZORM file
        EXPECT_TRUE(message == "Input file is not a DOS EXE-file." ||
                    reason.rfind("the file has ", 0) == 0) << label << reason;
        EXPECT_EQ(human.status, 1) << label;
    } else {
        EXPECT_EQ(s.kind, "program") << label;
        EXPECT_EQ(s.message, message) << label;
        EXPECT_EQ(s.reason, reason) << label;
        if (!table.empty()) {  // the table printed before a short read
            EXPECT_EQ(s.table, table) << label;
        }
        EXPECT_EQ(human.status, 1) << label;
        EXPECT_NE(human.out.find("    Error: " + message + "\n      " + reason + "\n"),
                  std::string::npos) << label << human.out;
    }
}

void CompareAll(const TempDir &dir, const std::vector<Pair> &pairs)
{
    std::vector<std::string> jsons;
    for (const Pair &p : pairs)
        jsons.push_back(p.json.out);
    std::vector<Summary> s = CheckJsons(dir.path, jsons);
    ASSERT_EQ(s.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); i++)
        Compare(pairs[i], s[i]);
}

struct Row {
    const char *name;
    void (*edit)(MzFile &);
    const char *options;
};

// The rows of the input tables of analysis_test.cpp and convert_test.cpp, accepted and
// refused, as edits of the default fixture.
const Row Rows[] = {
    {"valid", [](MzFile &) {}, ""},
    {"27 bytes", [](MzFile &m) { m.fileLen = 27; }, ""},
    {"27 bytes failing later checks", [](MzFile &m) { m.fileLen = 27; m.signature = "ZM"; m.relocs = 2; m.entry = 1; }, ""},
    {"28 bytes ZM", [](MzFile &m) { m.fileLen = 28; m.signature = "ZM"; }, ""},
    {"ZM", [](MzFile &m) { m.signature = "ZM"; }, ""},
    {"mz", [](MzFile &m) { m.signature = "mz"; }, ""},
    {"no relocation", [](MzFile &m) { m.relocs = 0; }, ""},
    {"two relocations", [](MzFile &m) { m.relocs = 2; }, ""},
    {"relocations before entry", [](MzFile &m) { m.relocs = 2; m.entry = 0x100; }, ""},
    {"IP not 0", [](MzFile &m) { m.entry = 0x0001; }, ""},
    {"CS not 0", [](MzFile &m) { m.entry = 0x10000; }, ""},
    {"block cut short", [](MzFile &m) { m.fileLen = 32 + 13; }, ""},
    {"header beyond the file", [](MzFile &m) { m.hdrParas = 100; m.fileLen = 84; }, ""},
    {"zorm in lower case", [](MzFile &m) { m.zorm = "zorm"; }, ""},
    {"code 0x1000 paragraphs", [](MzFile &m) { m.codeParas = 0x1000; m.imageLen = 64; }, ""},
    {"code 0xFFFF paragraphs", [](MzFile &m) { m.codeParas = 0xFFFF; m.imageLen = 64; }, ""},
    {"code 0x0FFF paragraphs", [](MzFile &m) { m.codeParas = 0x0FFF; }, ""},
    {"data ends at the image's end", [](MzFile &m) { m.imageLen = m.codeParas * 16 + m.dataLen; m.fileLen = 400; }, ""},
    {"data one byte beyond the image", [](MzFile &m) { m.imageLen = m.codeParas * 16 + m.dataLen - 1; m.fileLen = 400; }, ""},
    {"code and data both empty", [](MzFile &m) { m.codeParas = 0; m.dataLen = 0; m.bssEnd = 0; m.imageLen = 64; }, ""},
    {"no code, one byte of data", [](MzFile &m) { m.codeParas = 0; m.dataLen = 1; m.bssEnd = 1; m.fileLen = 48; }, ""},
    {"pages 0", [](MzFile &m) { m.pages = 0; m.lastPageBytes = 100; m.fileLen = 200; }, ""},
    {"header larger than the image", [](MzFile &m) { m.hdrParas = 64; m.pages = 1; m.lastPageBytes = 0; }, ""},
    {"1024-byte file", [](MzFile &m) { m.hdrParas = 32; m.pages = 2; m.lastPageBytes = 0; m.codeParas = 16; m.dataLen = 256; m.bssEnd = 256; }, ""},
    {"image over 65535 bytes", [](MzFile &m) { m.codeParas = 0x0FFF; m.dataLen = 4480; m.bssEnd = 5000; }, ""},
    {"largest header", [](MzFile &m) { m.hdrParas = 0xFFFF; }, ""},
    {"bss before data", [](MzFile &m) { m.dataLen = 20; m.bssEnd = 19; }, ""},
    {"no uninitialised data", [](MzFile &m) { m.dataLen = 20; m.bssEnd = 20; }, ""},
    {"data + stack 65535", [](MzFile &m) { m.bssEnd = 61439; }, ""},
    {"data + stack 65536", [](MzFile &m) { m.bssEnd = 61440; }, ""},
    {"unrounded sum 65535", [](MzFile &m) { m.dataLen = 1; m.bssEnd = 61439; }, ""},
    {"no stack", [](MzFile &m) { m.bssEnd = 65535; }, "-s0"},
    {"stack + bss just over", [](MzFile &m) { m.bssEnd = 65520; }, "-s32"},
    {"huge stack", [](MzFile &) {}, "-s0xFFFFFFF0"},
    {"code cut short", [](MzFile &m) { m.fileLen = 63; }, ""},
    {"data cut short", [](MzFile &m) { m.fileLen = 83; }, ""},
    {"worked example", [](MzFile &m) { m.hdrParas = 32; m.codeParas = 0xF0; m.dataLen = 0x0402; m.bssEnd = 0x0C00; m.imageLen = 4944; }, ""},
    {"stack 0x2000", [](MzFile &) {}, "-s0x2000"},
    {"stack 017 octal", [](MzFile &) {}, "-s017"},
    {"code 32768", [](MzFile &m) { m.codeParas = 2048; m.dataLen = 3; m.bssEnd = 3; }, ""},
    {"data a multiple of 16", [](MzFile &m) { m.dataLen = 32; m.bssEnd = 40; }, ""},
    {"no data", [](MzFile &m) { m.dataLen = 0; m.bssEnd = 0; }, ""},
};

TEST(Zorminfo, EveryRowAsExe2zormSeesIt)
{
    TempDir dir;
    std::vector<Pair> pairs;
    for (const Row &row : Rows) {
        MzFile mz;
        row.edit(mz);
        pairs.push_back(RunBoth(dir, row.name, mz.Build(), row.options));
    }
    CompareAll(dir, pairs);
}

TEST(Zorminfo, GeneratedInputsAsExe2zormSeesThem)
{
    std::mt19937 random(20261214);
    auto pick = [&random](std::initializer_list<long> values) {
        std::vector<long> v(values);
        return v[random() % v.size()];
    };
    TempDir dir;
    std::vector<Pair> pairs;
    for (int i = 0; i < 150; i++) {
        MzFile mz;
        mz.signature = pick({1, 1, 1, 1, 0}) ? "MZ" : "ZM";
        mz.relocs = pick({1, 1, 1, 0, 2, 65535});
        mz.entry = static_cast<std::uint32_t>(pick({0, 0, 0, 1, 0x10000}));
        mz.zorm = pick({1, 1, 1, 0}) ? "ZORM" : "ZORX";
        mz.hdrParas = pick({0, 1, 2, 2, 32, 700});
        mz.codeParas = pick({0, 1, 2, 16, 0x0FFF, 0x1000});
        mz.dataLen = pick({0, 1, 20, 32, 4480, 0xFFFF});
        mz.bssEnd = pick({0, 19, 20, 100, 61439, 61440, 65535});
        long image = mz.codeParas * 16 + mz.dataLen;
        mz.imageLen = pick({-1, -1, 0, 1}) == -1 ? -1 : image + pick({-2, -1, 1, 100});
        if (mz.imageLen < -1)
            mz.imageLen = 0;
        mz.fileLen = pick({-1, -1, -1, 27, 40, 60, 90, 5000});
        std::string options = pick({0, 0, 1, 2}) == 0 ? "" : (pick({0, 1}) ? "-s0" : "-s0x7000");
        pairs.push_back(RunBoth(dir, "generated " + std::to_string(i), mz.Build(), options));
    }
    CompareAll(dir, pairs);
}

// A ZORM file as exe2zorm writes it, with one thing changed.
struct Plant {
    const char *name;
    void (*edit)(Bytes &);
    const char *difference;  // the first, as zorminfo names it; "" when none
};

TEST(Zorminfo, VerifyFindsEveryPlantedDifference)
{
    TempDir dir;
    MzFile mz;  // code 32 bytes, data 20 and 12 bytes of padding: a 88-byte output
    WriteFile(dir / "in.exe", mz.Build());
    ASSERT_EQ(Shell(dir.path, Exe2zorm("in.exe out.zrm")).status, 0);
    const Bytes made = ReadFile(dir / "out.zrm");
    ASSERT_EQ(made.size(), 88u);
    const Plant plants[] = {
        {"nothing", [](Bytes &) {}, ""},
        {"padding", [](Bytes &b) { b[87] ^= 0xFF; b[76] ^= 1; }, ""},
        {"magic", [](Bytes &b) { b[0] ^= 1; }, "magic number (file byte 0): 305419897, expected 305419896"},
        {"reserved", [](Bytes &b) { b[5] = 1; }, "reserved field (file byte 4): 256, expected 0"},
        {"code length", [](Bytes &b) { b[8] = 48; }, "code length (file byte 8): 48, expected 32"},
        {"data length", [](Bytes &b) { b[12] = 16; }, "data length (file byte 12): 16, expected 32"},
        {"bss length", [](Bytes &b) { b[16] = 0; }, "bss length (file byte 16): 0, expected 80"},
        {"memory size", [](Bytes &b) { b[21] = 0; }, "memory size (file byte 20): 144, expected 4240"},
        {"a code byte", [](Bytes &b) { b[24 + 17] ^= 0x40; }, "code byte at offset 17 (file byte 41): "},
        {"a data byte", [](Bytes &b) { b[56 + 19] ^= 0x40; }, "data byte at offset 19 (file byte 75): "},
        {"one byte short", [](Bytes &b) { b.pop_back(); }, "length: 87 bytes, expected 88"},
        {"one byte more", [](Bytes &b) { b.push_back(0); }, "length: 89 bytes, expected 88"},
        {"cut inside the data", [](Bytes &b) { b.resize(60); }, "length: 60 bytes, expected 88"},
    };
    std::string all;
    for (const Plant &plant : plants) {
        Bytes zorm = made;
        plant.edit(zorm);
        WriteFile(dir / plant.name, zorm);
        all += std::string(" '") + plant.name + "'";
        Ran run = Shell(dir.path, Zorminfo(std::string("--verify in.exe '") + plant.name + "'"));
        bool same = plant.difference[0] == '\0';
        EXPECT_EQ(run.status, same ? 0 : 1) << plant.name << run.out;
        if (!same) {
            EXPECT_NE(run.out.find("    " + std::string(plant.difference)), std::string::npos)
                << plant.name << run.out;
        }
    }
    // All in one run, as JSON: each the first difference, or verified.
    Ran json = Shell(dir.path, Zorminfo("--json --verify in.exe" + all));
    EXPECT_EQ(json.status, 1);
    std::vector<Summary> s = CheckJson(dir.path, json.out);
    ASSERT_EQ(s.size(), sizeof plants / sizeof plants[0]);
    for (std::size_t i = 0; i < s.size(); i++) {
        std::string want = plants[i].difference[0] == '\0' ? "verified" : plants[i].difference;
        EXPECT_EQ(s[i].difference.substr(0, want.size()), want) << plants[i].name;
    }
    // The same -s# as the conversion: another stack is another memory size.
    EXPECT_EQ(Shell(dir.path, Zorminfo("-s0x2000 --verify in.exe nothing")).status, 1);
    // A program that does not convert leaves nothing to compare with.
    Bytes unfit(30, 'M');
    unfit[1] = 'Z';
    WriteFile(dir / "bad.exe", unfit);
    Ran bad = Shell(dir.path, Zorminfo("--verify bad.exe nothing"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("zorminfo: bad.exe: exe2zorm does not convert it: "), std::string::npos);
}

TEST(Zorminfo, ZormFileProblems)
{
    TempDir dir;
    auto header = [](std::uint32_t magic, std::uint32_t reserved, std::uint32_t code, std::uint32_t data,
                     std::uint32_t bss, std::uint32_t memory, std::size_t length) {
        Bytes b(length, 0xAA);
        const std::uint32_t fields[] = {magic, reserved, code, data, bss, memory};
        for (int f = 0; f < 6; f++)
            for (int i = 0; i < 4; i++)
                b[static_cast<std::size_t>(4 * f + i)] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
        return b;
    };
    const std::uint32_t M = 0x12345678;
    struct ZCase {
        const char *name;
        Bytes file;
        std::string problems;  // joined by "|"
    } cases[] = {
        {"consistent", header(M, 0, 32, 32, 80, 4240, 88), ""},
        {"reserved", header(M, 7, 32, 32, 80, 4240, 88), "reserved field 0x00000007, not 0"},
        {"unaligned", header(M, 0, 33, 31, 81, 4241, 88),
         "code length 33 is not a multiple of 16|data length 31 is not a multiple of 16|"
         "bss length 81 is not a multiple of 16|memory size 4241 is not a multiple of 16"},
        {"length", header(M, 0, 32, 32, 80, 4240, 89),
         "the file has 89 bytes; its header asks for 24 + 32 + 32 = 88"},
        {"memory too small", header(M, 0, 32, 32, 80, 96, 88),
         "memory size 96 is smaller than code 32 + data 32 + bss 80 = 144"},
        {"empty", header(M, 0, 0, 0, 0, 4096, 24), "no code and no data"},
        {"code too large", header(M, 0, 65536, 0, 0, 65536, 24 + 65536),
         "code of 65536 bytes; no program converts to more than 65520"},
        {"data segment too large", header(M, 0, 16, 16, 61440, 16 + 16 + 61440 + 4096 + 16, 56),
         "data 16, bss 61440 and stack and gap 4112 need at least 1 + 61425 + 4112 = 65538 bytes of data "
         "segment; at most 65535"},
        {"largest data segment", header(M, 0, 16, 16, 61440, 16 + 16 + 61440 + 4096, 56), ""},
    };
    std::vector<std::string> jsons;
    for (const ZCase &c : cases) {
        WriteFile(dir / "z", c.file);
        Ran json = Shell(dir.path, Zorminfo("--json z"));
        jsons.push_back(json.out);
        EXPECT_EQ(json.status, c.problems.empty() ? 0 : 1) << c.name;
    }
    std::vector<Summary> s = CheckJsons(dir.path, jsons);
    ASSERT_EQ(s.size(), jsons.size());
    for (std::size_t i = 0; i < s.size(); i++) {
        EXPECT_EQ(s[i].kind, "zorm") << cases[i].name;
        EXPECT_EQ(s[i].message, cases[i].problems) << cases[i].name;
    }
    // An empty segment takes no file bytes, and says so.
    WriteFile(dir / "z", header(M, 0, 0, 16, 0, 4112, 40));
    Ran noCode = Shell(dir.path, Zorminfo("z"));
    EXPECT_NE(noCode.out.find("  Code length:                       0 bytes, none in the file\n"
                              "  Data length:                       16 bytes, at file bytes 24 to 39\n"),
              std::string::npos) << noCode.out;
    WriteFile(dir / "z", header(M, 0, 0, 0, 0, 4096, 24));
    Ran neither = Shell(dir.path, Zorminfo("z"));
    EXPECT_NE(neither.out.find("  Code length:                       0 bytes, none in the file\n"
                               "  Data length:                       0 bytes, none in the file\n"),
              std::string::npos) << neither.out;
}

// Whatever FILE is given, a line and status 2 for what cannot be examined, and the others
// still reported; nothing written.
TEST(Zorminfo, TroubleAndTheOtherFiles)
{
    TempDir dir;
    WriteFile(dir / "good.exe", MzFile().Build());
    WriteFile(dir / "short", Bytes{'M', 'Z', 1, 2});
    WriteFile(dir / "shortzorm", Bytes{0x78, 0x56, 0x34, 0x12, 0});
    WriteFile(dir / "empty", Bytes{});
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // not read
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    std::string before = Listing(dir.path);  // before the 2 GB file, which it would read
    ASSERT_EQ(Shell(dir.path, "truncate -s 2G sparse").status, 0);
    Ran run = Shell(dir.path, Zorminfo("short shortzorm empty fifo sub sparse /dev/zero missing good.exe"));
    EXPECT_EQ(run.status, 2);
    // Files cut short and files of neither kind are answers, not trouble: no line of their own.
    EXPECT_EQ(run.err,
              "zorminfo: fifo: not read: a FIFO (named pipe)\n"
              "zorminfo: sub: a directory\n"
              "zorminfo: /dev/zero: not read: a character device\n"
              "zorminfo: missing: cannot open it: No such file or directory\n");
    EXPECT_NE(run.out.find("File: good.exe\n"), std::string::npos);
    EXPECT_NE(run.out.find("  Fits:                              yes\n"), std::string::npos);
    std::remove((dir / "sparse").c_str());
    EXPECT_EQ(Listing(dir.path), before);
    ASSERT_EQ(Shell(dir.path, "truncate -s 2G sparse").status, 0);
    Ran json = Shell(dir.path, Zorminfo("--json short shortzorm empty fifo sub sparse /dev/zero missing good.exe"));
    std::vector<Summary> s = CheckJson(dir.path, json.out);
    ASSERT_EQ(s.size(), 9u);
    const char *kinds[] = {"program", "zorm", "other", "unreadable", "unreadable", "other", "unreadable",
                           "unreadable", "program"};
    for (std::size_t i = 0; i < 9; i++)
        EXPECT_EQ(s[i].kind, kinds[i]) << i;
    EXPECT_EQ(s[0].reason, "the file has 4 bytes; an MZ header needs 28");
    EXPECT_EQ(s[1].message, "the file has 5 bytes; a ZORM header needs 24");
    if (geteuid() != 0) {  // root reads any file
        WriteFile(dir / "secret", MzFile().Build());
        chmod((dir / "secret").c_str(), 0);
        Ran secret = Shell(dir.path, Zorminfo("secret good.exe"));
        EXPECT_EQ(secret.status, 2);
        EXPECT_EQ(secret.err, "zorminfo: secret: cannot open it: Permission denied\n");
    }
}

TEST(Zorminfo, StandardInputAndPipes)
{
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    ASSERT_EQ(Shell(dir.path, Exe2zorm("in.exe out.zrm")).status, 0);
    Ran file = Shell(dir.path, Zorminfo("in.exe out.zrm"));
    Ran piped = Shell(dir.path, "cat in.exe | " + Zorminfo("-") + " && cat out.zrm | " + Zorminfo("-"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    std::string expected = file.out;
    std::size_t at;
    while ((at = expected.find("File: in.exe")) != std::string::npos)
        expected.replace(at, 12, "File: -");
    while ((at = expected.find("File: out.zrm")) != std::string::npos)
        expected.replace(at, 13, "File: -");
    expected.erase(expected.find("\nFile: -\n  Kind:                              ZORM"), 1);
    // The fixture's relocation table lies past its end: a pipe is read to its end for it.
    EXPECT_EQ(piped.out, expected);
    // Otherwise standard input is read no further than a program's last byte of data.
    WriteFile(dir / "hello.exe", ReadFile(EXE2ZORM_EXAMPLE));
    Ran hello = Shell(dir.path, "cat hello.exe | " + Zorminfo("-"));
    EXPECT_NE(hello.out.find("  File length:                       not measured: read only as far as needed\n"),
              std::string::npos) << hello.out;
    // Verifying from a pipe, and a program given on standard input.
    EXPECT_EQ(Shell(dir.path, "cat out.zrm | " + Zorminfo("--verify in.exe -")).status, 0);
    EXPECT_EQ(Shell(dir.path, "cat in.exe | " + Zorminfo("--verify - out.zrm")).status, 0);
    // A pipe that is never closed: the header and the length are read, no more is needed for
    // a program than its last byte of data.
    Ran endless = Shell(dir.path, "{ cat in.exe; cat /dev/zero; } | head -c 200000 | " + Zorminfo("-"));
    EXPECT_EQ(endless.status, 0);
    // Code that would end past what a pipe keeps (a 1 MB header, then 132 kB of code) in a
    // file cut short after the window: from a pipe its length is counted, and the misfits
    // are those of the file named, the code cut short among them.
    MzFile far;
    far.hdrParas = 0xFFFF;
    far.codeParas = 0x2100;
    far.fileLen = 0x120000;
    WriteFile(dir / "far.exe", far.Build());
    Ran named = Shell(dir.path, Zorminfo("far.exe"));
    Ran farPiped = Shell(dir.path, "cat far.exe | " + Zorminfo("-"));
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(farPiped.status, 1);
    EXPECT_NE(named.out.find("the code ends at byte 1183728 of a 1179648-byte file"), std::string::npos) << named.out;
    expected = named.out;
    expected.replace(expected.find("File: far.exe"), 13, "File: -");
    EXPECT_EQ(farPiped.out, expected);
}

// Only regular files are read by name: a FIFO (whatever its writer does), a pipe or a
// terminal as /dev/fd/N, a device, a directory, a socket and a file of a pseudo file system
// (known by its file system, also through a link) are said what they are, at once.
// Standard input is read no further than an answer needs, however long it goes on.
TEST(Zorminfo, EveryReadBounded)
{
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    // Links another user may have planted, to files of /proc and /sys.
    ASSERT_EQ(symlink("/proc/self/status", (dir / "proc-link").c_str()), 0);
    ASSERT_EQ(symlink("/sys/kernel/uevent_seqnum", (dir / "sys-link").c_str()), 0);
    (void)lchown((dir / "proc-link").c_str(), 65534, 65534);
    // The far program's data ends past 1.2 MB.
    MzFile far;
    far.hdrParas = 0xFFFF;
    far.codeParas = 0x2100;
    WriteFile(dir / "far.exe", far.Build());
    // A socket, by name.
    ASSERT_EQ(Shell(dir.path, "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('sock')\"").status, 0);
    // A FIFO with a writer that never writes: this process, holding it open for writing.
    int silent = open((dir / "fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(silent, 0);
    // Each run is bounded: one that waits is ended after 20 s, with status 124.
    auto bounded = [](const std::string &args) { return "timeout 20 " + Zorminfo(args); };
    const std::string zeros = "; cat /dev/zero; } | ";
    struct BCase {
        const char *name;
        std::string command;
        int status;
        std::string err;
        std::string out;  // a part of standard output
    } cases[] = {
        {"a FIFO whose writer never writes", bounded("fifo"), 2, "zorminfo: fifo: not read: a FIFO (named pipe)\n", ""},
        {"a pipe as /dev/fd/N", "cat in.exe | " + bounded("/dev/fd/4 4<&0"), 2,
         "zorminfo: /dev/fd/4: not read: a FIFO (named pipe)\n", ""},
        {"its own output", "{ " + bounded("/dev/fd/1") + "; echo \"status $?\" >&2; } | cat", 0,
         "zorminfo: /dev/fd/1: not read: a FIFO (named pipe)\nstatus 2\n", ""},
        {"a link to a file of /proc", bounded("proc-link"), 2,
         "zorminfo: proc-link: not read: a file of a pseudo file system (proc)\n", ""},
        {"a link to a file of /sys", bounded("sys-link"), 2,
         "zorminfo: sys-link: not read: a file of a pseudo file system (sysfs)\n", ""},
        {"a directory", bounded("sub"), 2, "zorminfo: sub: a directory\n", ""},
        {"a device", bounded("/dev/zero"), 2, "zorminfo: /dev/zero: not read: a character device\n", ""},
        {"a socket", bounded("sock"), 2, "zorminfo: sock: not read: a socket\n", ""},
        {"a ZORM magic number, then an endless pipe", "{ printf '\\170\\126\\064\\022'" + zeros + bounded("-"),
         1, "", "    longer than any ZORM file: more than 131080 bytes, read no further\n"},
        {"the same, verified", "{ cat in.exe > /dev/null; printf '\\170\\126\\064\\022'" + zeros +
         bounded("--verify in.exe -"), 1, "", "    length: more than 131080 bytes, expected 88\n"},
        {"a program whose data ends past 1.2 MB, then an endless pipe", "{ cat far.exe" + zeros + bounded("-"), 1,
         "", "  File length:                       not measured: read only as far as needed\n"},
        {"a program, then an endless pipe", "{ cat in.exe" + zeros + bounded("-"), 0, "", "  Fits:"},
    };
    struct stat sys;
    bool haveSys = stat("/sys/kernel/uevent_seqnum", &sys) == 0;  // where /sys is mounted
    for (const BCase &c : cases) {
        if (!haveSys && c.command.find("sys-link") != std::string::npos)
            continue;
        Ran run = Shell(dir.path, c.command);
        EXPECT_EQ(run.status, c.status) << c.name << run.err;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << c.name << run.out;
        if (c.status == 2) {
            EXPECT_EQ(run.out, "") << c.name;
        }
    }
    // As JSON, each a file that cannot be examined, with the id of what it is.
    Ran json = Shell(dir.path, bounded("--json fifo proc-link sub /dev/zero sock"));
    EXPECT_EQ(json.status, 2);
    for (const char *id : {"fifo", "pseudo-file", "directory", "device", "socket"})
        EXPECT_NE(json.out.find(std::string("\"error\": {\"id\": \"") + id + "\""), std::string::npos) << id;
    CheckJson(dir.path, json.out);
    close(silent);
}

TEST(Zorminfo, CommandLine)
{
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    const std::string usage = "Usage: zorminfo [-s#] [--json | --brief] [--verify REF] FILE...\n";
    struct CCase {
        const char *args;
        int status;
        std::string err;
    } cases[] = {
        {"", 2, "zorminfo: no FILE named\n" + usage},
        {"-x in.exe", 2, "zorminfo: '-x' is not an option\n" + usage},
        {"-s in.exe", 2, "zorminfo: '-s': not a number in C notation\n" + usage},
        {"-s0x in.exe", 2, "zorminfo: '-s0x': not a number in C notation\n" + usage},
        {"-s08 in.exe", 2, "zorminfo: '-s08': not a number in C notation\n" + usage},
        // Controls in an argument are shown as ?, never passed to the terminal.
        {"'-\x1b[31mRED\nforged' in.exe", 2, "zorminfo: '-?[31mRED?forged' is not an option\n" + usage},
        {"'-s1\x1b[2J' in.exe", 2, "zorminfo: '-s1?[2J': not a number in C notation\n" + usage},
        {"-s0xFFFFFFF1 in.exe", 2,
         "zorminfo: '-s0xFFFFFFF1': larger than 0xFFFFFFF0, the largest stack and gap\n" + usage},
        {"--verify", 2, "zorminfo: --verify needs a REF\n" + usage},
        {"--json --brief in.exe", 2, "zorminfo: --json and --brief: one form at a time\n" + usage},
        {"- -", 2, "zorminfo: standard input (-) named more than once\n" + usage},
        {"-S0x20 in.exe", 0, ""},
        {"-s017 -- in.exe", 0, ""},
        {"-- -s0", 2, "zorminfo: -s0: cannot open it: No such file or directory\n"},
    };
    for (const CCase &c : cases) {
        Ran run = Shell(dir.path, Zorminfo(c.args));
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }
    Ran stack = Shell(dir.path, Zorminfo("-s017 in.exe"));
    EXPECT_NE(stack.out.find("  Stack and gap:                     16 bytes\n"), std::string::npos);
    Ran help = Shell(dir.path, Zorminfo("--help"));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(usage, 0), 0u);
    Ran version = Shell(dir.path, Zorminfo("--version"));
    EXPECT_EQ(version.out, std::string("zorminfo ") + ZORMINFO_VERSION + "\n");
}

// A name that is not UTF-8 still makes a valid document; the human form shows controls as ?.
TEST(Zorminfo, NamesOfAnyBytes)
{
    TempDir dir;
    const std::string odd = "odd\xff\xc3(\x01\"\\.exe";
    WriteFile(dir / odd, MzFile().Build());
    Ran json = Shell(dir.path, Zorminfo("--json *.exe"));
    EXPECT_EQ(json.status, 0);
    std::vector<Summary> s = CheckJson(dir.path, json.out);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].name, "odd\xc3\xbf\xc3\x83(\x01\"\\.exe");  // each stray byte as U+00XX
    Ran human = Shell(dir.path, Zorminfo("*.exe"));
    EXPECT_NE(human.out.find("File: odd\xff\xc3(?\"\\.exe\n"), std::string::npos) << human.out;
}

// A budget's percent is rounded down to a tenth: it reads 100.0 only once nothing is left.
TEST(Zorminfo, BudgetsAtTheLimit)
{
    TempDir dir;
    WriteFile(dir / "hello.exe", ReadFile(EXE2ZORM_EXAMPLE));  // 41 bytes of data, 64 of bss; the
                                                                // stack is rounded up to 16
    struct BudgetCase {
        const char *stack;
        const char *line;
        const char *json;
    };
    const BudgetCase cases[] = {
        {"-s65424", "65529 of 65535 bytes used, 6 left (99.9%)", "\"left\": 6, \"over\": 0, \"percent\": 99.9}"},
        {"-s65425", "65545 of 65535 bytes used, over by 10 (100.0%)", "\"left\": 0, \"over\": 10, \"percent\": 100.0}"},
        {"-s0", "105 of 65535 bytes used, 65430 left (0.1%)", "\"left\": 65430, \"over\": 0, \"percent\": 0.1}"},
    };
    for (const BudgetCase &c : cases) {
        SCOPED_TRACE(c.stack);
        Ran human = Shell(dir.path, Zorminfo(std::string(c.stack) + " hello.exe"));
        EXPECT_NE(human.out.find("  Data + bss + stack budget:         " + std::string(c.line) + "\n"),
                  std::string::npos)
            << human.out;
        Ran json = Shell(dir.path, Zorminfo(std::string("--json ") + c.stack + " hello.exe"));
        EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
        CheckJson(dir.path, json.out);
    }
}

// The bundled example and its conversion, as a person reads them.
TEST(Zorminfo, TheExampleAsShown)
{
    TempDir dir;
    WriteFile(dir / "hello.exe", ReadFile(EXE2ZORM_EXAMPLE));
    ASSERT_EQ(Shell(dir.path, Exe2zorm("hello.exe hello")).status, 0);
    Ran run = Shell(dir.path, Zorminfo("--verify hello.exe hello.exe hello"));
    EXPECT_EQ(run.status, 1);  // hello.exe is no ZORM file to verify
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "File: hello.exe\n"
              "  Kind:                              DOS program (MZ)\n"
              "  Header size:                       32 bytes (2 paragraphs)\n"
              "  Load image length:                 73 bytes\n"
              "  File length:                       105 bytes\n"
              "  Bytes in the last page:            105\n"
              "  Pages of 512 bytes:                1\n"
              "  Relocations:                       1\n"
              "  Relocation table:                  at file byte 28\n"
              "  Relocation:                        0000:000F, image byte 15, file byte 47, patches the word 0x0002\n"
              "  Extra paragraphs, fewest, most:    20, 65535\n"
              "  Initial stack (SS:SP):             0002:0169\n"
              "  Checksum:                          0x0000\n"
              "  Entry point (CS:IP):               0000:0000\n"
              "  Overlay number:                    0\n"
              "  Code length:                       32 bytes (2 paragraphs)\n"
              "  Data length:                       41 bytes\n"
              "  End of uninitialised data:         105\n"
              "  Stack and gap:                     4096 bytes\n"
              "  Layout:\n"
              "                    Segment   Start(image offset)  Lenght\n"
              "                   --------------------------------------\n"
              "                    CODE             24               32\n"
              "                    DATA             56               48\n"
              "                    BSS             104               64\n"
              "                    STACK + GAP    ----             4096\n"
              "  Code budget:                       32 of 65535 bytes used, 65503 left (0.0%)\n"
              "  Data + bss + stack budget:         4201 of 65535 bytes used, 61334 left (6.4%)\n"
              "  Fits:                              yes\n"
              "  Verified:                          no, 1 difference from the conversion, in order:\n"
              "    a DOS program, not a ZORM file\n"
              "\n"
              "File: hello\n"
              "  Kind:                              ZORM executable\n"
              "  Magic number:                      0x12345678\n"
              "  Reserved:                          0\n"
              "  Code length:                       32 bytes, at file bytes 24 to 55\n"
              "  Data length:                       48 bytes, at file bytes 56 to 103\n"
              "  Bss length:                        64 bytes, in memory only\n"
              "  Memory size:                       4240 bytes\n"
              "  Stack and gap (derived):           4096 bytes: memory size less code, data and bss\n"
              "  File length:                       104 bytes\n"
              "  Consistent:                        yes\n"
              "  Verified:                          yes, as exe2zorm converts hello.exe\n");
}

// With --json, standard output is one document whatever happens: a run that could not
// start says why in its error, with an id.
TEST(Zorminfo, JsonWhateverHappens)
{
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    Bytes unfit = MzFile().Build();
    unfit[6] = 2;  // two relocations
    WriteFile(dir / "unfit.exe", unfit);
    WriteFile(dir / "README", Bytes{'h', 'i', '\n'});
    Bytes loose(88, 0);
    const unsigned char magic[4] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(loose.data(), magic, 4);
    loose[4] = 1;  // the reserved field set
    WriteFile(dir / "loose.zrm", loose);
    struct JCase {
        const char *args;
        int status;
        const char *id;  // the document's error
    } cases[] = {
        {"--json", 2, "usage"},
        {"--json -x in.exe", 2, "usage"},
        {"-x --json in.exe", 2, "usage"},
        {"--json -s08 in.exe", 2, "usage"},
        {"--json - -", 2, "usage"},
        {"--json --verify", 2, "usage"},
        {"--json --brief in.exe", 2, "usage"},
        {"--json --verify unfit.exe in.exe", 2, "reference-misfit"},
        {"--json --verify missing in.exe", 2, "reference-unreadable"},
        {"--json --verify README in.exe", 2, "reference-other"},
        {"--json --verify loose.zrm in.exe", 2, "reference-inconsistent"},
        {"--json --verify /dev/null in.exe", 2, "reference-unreadable"},
        {"--json --version", 0, ""},
        {"--json --help", 0, ""},
        {"--help --json in.exe", 0, ""},
        {"--json in.exe README missing", 2, ""},
    };
    std::vector<std::string> jsons;
    for (const JCase &c : cases) {
        Ran run = Shell(dir.path, Zorminfo(c.args));
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_NE(run.out, "") << c.args;
        jsons.push_back(run.out);
    }
    std::vector<Summary> s = CheckJsons(dir.path, jsons);
    std::size_t at = 0;
    for (const JCase &c : cases) {
        if (c.id[0] == '\0')
            continue;
        ASSERT_LT(at, s.size());
        EXPECT_EQ(s[at].kind, "error") << c.args;
        EXPECT_EQ(s[at].message, c.id) << c.args;
        at++;
    }
    // The help, as the document's "help": the usage line first.
    Ran help = Shell(dir.path, Zorminfo("--json --help"));
    EXPECT_EQ(help.out.rfind("{\"zorminfo\": 2, \"error\": null, \"help\": \"Usage: zorminfo [-s#]", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("See zorminfo(1).\\u000a\", \"files\": []}\n"), std::string::npos) << help.out;
    Ran unfitRef = Shell(dir.path, Zorminfo("--json --verify unfit.exe in.exe"));
    EXPECT_NE(unfitRef.out.find("\"message\": \"exe2zorm does not convert it: Program uses far or huge pointers or "
                                "functions. (2 relocations; a program linked with the ZORM start-up code has exactly 1)\""),
              std::string::npos) << unfitRef.out;
}

// Statuses as cmp has them: a file of neither kind and a program cut short are answers (1),
// not trouble (2), and go unmentioned on standard error.
TEST(Zorminfo, StatusesAsCmp)
{
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "README", Bytes{'R', 'e', 'a', 'd', ' ', 'm', 'e', '\n'});
    Bytes hello = ReadFile(EXE2ZORM_EXAMPLE);
    WriteFile(dir / "cut.exe", Bytes(hello.begin(), hello.begin() + 27));
    WriteFile(dir / "M", Bytes{'M'});
    struct SCase {
        const char *args;
        int status;
        const char *err;
        const char *line;  // a line of standard output
    } cases[] = {
        {"in.exe README", 1, "", "  First bytes:                       52 65 61 64\n"},
        {"README", 1, "", "  File length:                       8 bytes\n"},
        {"M", 1, "", "  File length:                       1 byte\n"},
        {"cut.exe", 1, "", "    Error: Can't read input file.\n      the file has 27 bytes; an MZ header needs 28\n"},
        {"in.exe missing", 2, "zorminfo: missing: cannot open it: No such file or directory\n", "  Fits:"},
        {"in.exe", 0, "", "  Fits:                              yes\n"},
    };
    for (const SCase &c : cases) {
        Ran run = Shell(dir.path, Zorminfo(c.args));
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.args << run.out;
    }
}

// A file that changes while read, or whose length says nothing of its bytes, is trouble
// with its reason: never "fits" with status 0, never a match. /proc/self/cmdline as standard
// input measures 0 bytes and reads as the arguments of the process that reads it.
TEST(Zorminfo, ChangedWhileRead)
{
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    ASSERT_EQ(Shell(dir.path, Exe2zorm("in.exe out.zrm")).status, 0);
    const std::string program = "exec -a MZAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA ";
    const std::string zorm = "exec -a $'\\x78\\x56\\x34\\x12AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' ";
    const std::string changed = "zorminfo: -: changed while read: 28 bytes read from a file measured at 0 bytes\n";
    struct CCase {
        std::string command, err;
    } cases[] = {
        {program + Zorminfo("- </proc/self/cmdline"), changed},
        {program + Zorminfo("--brief - </proc/self/cmdline"), changed},
        {zorm + Zorminfo("- </proc/self/cmdline"), changed},
        {program + Zorminfo("--verify - out.zrm </proc/self/cmdline"), changed},
    };
    std::vector<std::string> jsons;
    for (const CCase &c : cases) {
        Ran run = Shell(dir.path, "bash -c \"" + c.command + "\"");
        EXPECT_EQ(run.status, 2) << c.command << run.out;
        EXPECT_EQ(run.err, c.err) << c.command;
        EXPECT_EQ(run.out.find("fits"), std::string::npos) << c.command << run.out;
        EXPECT_EQ(run.out.find("match"), std::string::npos) << c.command << run.out;
        if (c.command.find("--brief") != std::string::npos)
            continue;
        Ran json = Shell(dir.path, "bash -c \"" + c.command + " --json\"");
        EXPECT_EQ(json.status, 2) << c.command;
        EXPECT_NE(json.out.find("\"message\": \"changed while read: "), std::string::npos) << c.command << json.out;
        jsons.push_back(json.out);
    }
    CheckJsons(dir.path, jsons);
    // A pipe that ends inside the information block its header promises has its length
    // where it ends: a misfit that the library names, not trouble.
    Ran piped = Shell(dir.path, "head -c 40 in.exe | " + Zorminfo("-"));
    EXPECT_EQ(piped.status, 1) << piped.out << piped.err;
    EXPECT_NE(piped.out.find("the information block at byte 32 needs 14 bytes; the file has 40"), std::string::npos)
        << piped.out;

    // A file measured, then cut short before its information block is read: the read that
    // comes back short of the measured length is trouble, as is a length shorter than what
    // was read.
    struct Cut {
        long long at, before;  // the length cut to, and whether before the measuring
    } cuts[] = {{40, 0}, {20, 1}};
    for (const Cut &cut : cuts) {
        WriteFile(dir / "cut.exe", MzFile().Build());
        Input in;
        Trouble trouble;
        ASSERT_TRUE(OpenInput(&in, (dir / "cut.exe").c_str(), &trouble));
        unsigned char bytes[28];
        EXPECT_EQ(ReadInput(&in, 0, bytes, 28, &trouble), 28);
        bool longer = false;
        if (cut.before != 0) {
            std::filesystem::resize_file(dir / "cut.exe", static_cast<std::uintmax_t>(cut.at));
        }
        long long length = InputLength(&in, 0, &longer, &trouble);
        if (cut.before != 0) {
            EXPECT_EQ(length, -2);
        } else {
            EXPECT_EQ(length, static_cast<long long>(MzFile().Build().size()));
            std::filesystem::resize_file(dir / "cut.exe", static_cast<std::uintmax_t>(cut.at));
            EXPECT_EQ(ReadInput(&in, 32, bytes, 14, &trouble), -1);
        }
        EXPECT_EQ(trouble.kind, TroubleChanged) << cut.at;
        EXPECT_EQ(std::string(trouble.text).rfind("changed while read: ", 0), 0u) << trouble.text;
        CloseInput(&in);
    }
}

// Names reach every line through the filter of exe2zorm's lines: C1 controls as raw bytes
// and bidirectional controls are shown as ?, in the text, the brief form and standard error.
TEST(Zorminfo, ControlsInNames)
{
    TempDir dir;
    const std::string name = "a\x9b" "31mb\xe2\x80\xae" "exe.c";  // a raw CSI and U+202E
    WriteFile(dir / name, MzFile().Build());
    const std::string shown = "a?31mb?exe.c";
    Ran text = Shell(dir.path, Zorminfo("'" + name + "'"));
    EXPECT_NE(text.out.find("File: " + shown + "\n"), std::string::npos) << text.out;
    Ran brief = Shell(dir.path, Zorminfo("--brief '" + name + "'"));
    EXPECT_NE(brief.out.find("\t" + shown + "\n"), std::string::npos) << brief.out;
    Ran missing = Shell(dir.path, Zorminfo("'" + name + "x'"));
    EXPECT_EQ(missing.err, "zorminfo: " + shown + "x: cannot open it: No such file or directory\n");
    Ran verify = Shell(dir.path, Zorminfo("--verify '" + name + "x' '" + name + "'"));
    EXPECT_EQ(verify.err, "zorminfo: " + shown + "x: cannot open it: No such file or directory\n");
    // The JSON keeps the name exact, and writes what acts on a terminal escaped: the raw
    // byte, U+009B as UTF-8, U+202E, U+2028.
    const std::string utf8 = "b\xc2\x9b" "1m\xe2\x80\xa8" "c.exe";
    WriteFile(dir / utf8, MzFile().Build());
    Ran json = Shell(dir.path, Zorminfo("--json '" + name + "' '" + utf8 + "'"));
    EXPECT_NE(json.out.find("\"name\": \"a\\u009b31mb\\u202e" "exe.c\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"name\": \"b\\u009b1m\\u2028" "c.exe\""), std::string::npos) << json.out;
    std::vector<Summary> s = CheckJson(dir.path, json.out);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].name, utf8);
}

// One line per file, as size(1) lays its columns out.
TEST(Zorminfo, BriefForm)
{
    TempDir dir;
    WriteFile(dir / "hello.exe", ReadFile(EXE2ZORM_EXAMPLE));
    ASSERT_EQ(Shell(dir.path, Exe2zorm("hello.exe hello")).status, 0);
    WriteFile(dir / "README", Bytes{'h', 'i', '\n'});
    Ran run = Shell(dir.path, Zorminfo("--brief hello.exe hello README missing"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out,
              "   kind\tverdict\t   code\t   data\t    bss\t  stack\t length\tname\n"
              "program\t   fits\t     32\t     48\t     64\t   4096\t    105\thello.exe\n"
              "   zorm\tconsistent\t     32\t     48\t     64\t   4096\t    104\thello\n"
              "  other\tneither\t      -\t      -\t      -\t      -\t      3\tREADME\n"
              "unreadable\tunreadable\t      -\t      -\t      -\t      -\t      -\tmissing\n");
    EXPECT_EQ(run.err, "zorminfo: missing: cannot open it: No such file or directory\n");
    Ran verify = Shell(dir.path, Zorminfo("--brief --verify hello.exe hello hello.exe"));
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out,
              "   kind\tverdict\t   code\t   data\t    bss\t  stack\t length\tname\n"
              "   zorm\t  match\t     32\t     48\t     64\t   4096\t    104\thello\n"
              "program\tdiffers\t     32\t     48\t     64\t   4096\t    105\thello.exe\n");
}

// Two ZORM files compared, a download against a build: padding aside, every difference.
TEST(Zorminfo, VerifyAgainstZormFile)
{
    TempDir dir;
    MzFile mz;  // code 32 bytes, data 20 and 12 bytes of padding: a 88-byte output
    WriteFile(dir / "in.exe", mz.Build());
    ASSERT_EQ(Shell(dir.path, Exe2zorm("in.exe build.zrm")).status, 0);
    const Bytes build = ReadFile(dir / "build.zrm");
    struct VCase {
        const char *name;
        void (*edit)(Bytes &);
        const char *difference;  // "" when none
    } cases[] = {
        {"same", [](Bytes &) {}, ""},
        {"padding", [](Bytes &b) { b[87] ^= 0xFF; b[76] ^= 1; }, ""},
        {"last data byte", [](Bytes &b) { b[75] ^= 1; }, "data byte at offset 19 (file byte 75): "},
        {"code byte", [](Bytes &b) { b[30] ^= 1; }, "code byte at offset 6 (file byte 30): "},
        {"memory size", [](Bytes &b) { b[21] ^= 1; }, "memory size (file byte 20): "},
        {"longer", [](Bytes &b) { b.push_back(0); }, "length: 89 bytes, expected 88"},
    };
    std::string all;
    for (const VCase &c : cases) {
        Bytes file = build;
        c.edit(file);
        WriteFile(dir / c.name, file);
        all += std::string(" '") + c.name + "'";
        Ran run = Shell(dir.path, Zorminfo(std::string("--verify build.zrm '") + c.name + "'"));
        bool same = c.difference[0] == '\0';
        EXPECT_EQ(run.status, same ? 0 : 1) << c.name << run.out;
        EXPECT_EQ(run.err, "") << c.name;
        if (same) {
            EXPECT_NE(run.out.find("  Verified:                          yes, the same as build.zrm, padding aside\n"),
                      std::string::npos) << c.name << run.out;
        } else {
            EXPECT_NE(run.out.find("    " + std::string(c.difference)), std::string::npos) << c.name << run.out;
        }
    }
    // In JSON, each with its id; the reference through a pipe too.
    Ran json = Shell(dir.path, "cat build.zrm | " + Zorminfo("--json --verify -" + all));
    EXPECT_EQ(json.status, 1);
    std::vector<Summary> s = CheckJson(dir.path, json.out);
    ASSERT_EQ(s.size(), sizeof cases / sizeof cases[0]);
    for (std::size_t i = 0; i < s.size(); i++) {
        std::string want = cases[i].difference[0] == '\0' ? "verified" : cases[i].difference;
        EXPECT_EQ(s[i].difference.substr(0, want.size()), want) << cases[i].name;
    }
    for (const char *id : {"\"id\": \"data-byte\"", "\"id\": \"code-byte\"", "\"id\": \"memory-size\"",
                           "\"id\": \"file-length\""})
        EXPECT_NE(json.out.find(id), std::string::npos) << id;
}

// A ZORM file without code as the reference: its information block lies at the start of
// its data, and tells where the data ends, so its padding is not compared either.
TEST(Zorminfo, VerifyAgainstZormFileWithoutCode)
{
    TempDir dir;
    MzFile mz;
    mz.codeParas = 0;  // 20 bytes of data and 12 of padding: a 56-byte output
    mz.dataLen = 20;
    mz.bssEnd = 20;
    WriteFile(dir / "in.exe", mz.Build());
    ASSERT_EQ(Shell(dir.path, Exe2zorm("in.exe build.zrm")).status, 0);
    const Bytes build = ReadFile(dir / "build.zrm");
    ASSERT_EQ(build.size(), 56u);
    struct VCase {
        const char *name;
        std::size_t at;
        int status;
        const char *line;
    } cases[] = {
        {"padding", 50, 0, "  Verified:                          yes, the same as build.zrm, padding aside\n"},
        {"last padding", 55, 0, "  Verified:                          yes, the same as build.zrm, padding aside\n"},
        {"last data", 43, 1, "    data byte at offset 19 (file byte 43): "},
    };
    for (const VCase &c : cases) {
        Bytes file = build;
        file[c.at] ^= 0x5A;
        WriteFile(dir / c.name, file);
        Ran run = Shell(dir.path, Zorminfo(std::string("--verify build.zrm '") + c.name + "'"));
        EXPECT_EQ(run.status, c.status) << c.name << run.out;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.name << run.out;
    }
}

// Every field of the MZ header, with the relocation and the word it patches.
TEST(Zorminfo, EveryMzField)
{
    TempDir dir;
    WriteFile(dir / "hello.exe", ReadFile(EXE2ZORM_EXAMPLE));
    Ran json = Shell(dir.path, Zorminfo("--json hello.exe"));
    CheckJson(dir.path, json.out);
    EXPECT_NE(json.out.find("\"mz\": {\"signature\": \"MZ\", \"last_page_bytes\": 105, \"pages\": 1, "
                            "\"relocations\": 1, \"header_paragraphs\": 2, \"min_extra_paragraphs\": 20, "
                            "\"max_extra_paragraphs\": 65535, \"ss\": 2, \"sp\": 361, \"checksum\": 0, "
                            "\"entry\": {\"cs\": 0, \"ip\": 0}, \"relocation_table\": 28, \"overlay\": 0, "
                            "\"header_size\": 32, \"image_length\": 73, \"relocation\": {\"segment\": 0, "
                            "\"offset\": 15, \"image_offset\": 15, \"file_offset\": 47, \"word\": 2}}"),
              std::string::npos) << json.out;
    // A relocation entry past the file's end, and a word past it.
    MzFile far;
    Bytes b = far.Build();
    b[24] = 0xF0;  // the table at 0x00F0, past the 84 bytes
    b[25] = 0;
    WriteFile(dir / "table.exe", b);
    b[24] = 28;
    b[28] = 0x80;  // the entry 0000:0080, its word past the file's end
    b[29] = b[30] = b[31] = 0;
    WriteFile(dir / "word.exe", b);
    Ran run = Shell(dir.path, Zorminfo("table.exe word.exe"));
    EXPECT_NE(run.out.find("  Relocation:                        its entry at file byte 240 is past the end of the file\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  Relocation:                        0000:0080, image byte 128, file byte 160, past the "
                           "end of the file\n"),
              std::string::npos) << run.out;
    Ran both = Shell(dir.path, Zorminfo("--json table.exe word.exe"));
    CheckJson(dir.path, both.out);
    EXPECT_NE(both.out.find("\"relocation\": null"), std::string::npos);
    EXPECT_NE(both.out.find("\"file_offset\": 160, \"word\": null}"), std::string::npos);
}

// The ids of the manual page's list are exactly those the code can give, list by list.
TEST(Zorminfo, ManualListsEveryId)
{
    std::ifstream page(Manual());
    ASSERT_TRUE(page.good()) << Manual();
    std::vector<std::vector<std::string>> listed;
    std::string line, previous;
    bool inside = false;
    while (std::getline(page, line)) {
        if (line.rfind(".SH ", 0) == 0)
            inside = line == ".SH IDENTIFIERS";
        else if (inside && line.rfind(".SS ", 0) == 0)
            listed.emplace_back();
        else if (inside && !listed.empty() && previous == ".TP" && line.rfind(".B ", 0) == 0)
            listed.back().push_back(line.substr(3));
        previous = line;
    }
    std::vector<std::vector<std::string>> given(5);
    for (int m = ZormNoMisfit + 1; m < ZormMisfitCount; m++)
        given[0].push_back(ZormMisfitId(static_cast<ZormMisfit>(m)));
    for (int p = ZormNoProblem + 1; p < ProblemKindCount; p++)
        given[1].push_back(ProblemId(p));
    for (int d = ZormNoDifference + 1; d < DifferenceKindCount; d++)
        given[2].push_back(DifferenceId(d));
    for (int t = 0; t < TroubleKindCount; t++)
        given[3].push_back(TroubleId(t));
    for (int r = 0; r < RunErrorKindCount; r++)
        given[4].push_back(RunErrorId(r));
    EXPECT_EQ(listed, given);
}

}  // namespace
