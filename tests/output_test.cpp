// The output file: a failed or interrupted conversion leaves the output's name exactly as
// it was, and a successful one replaces the file it names, links and permissions kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

const Bytes OldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};
const char *const TempPrefix = ".exe2zorm-";

// What the tool writes for input, made in a directory of its own.
Bytes Converted(const Bytes &input)
{
    TempDir dir;
    WriteFile(dir / "in.exe", input);
    RunResult run = RunTool(dir.path, {"in.exe", "out"});
    EXPECT_EQ(run.status, 0) << run.out;
    return ReadFile(dir / "out");
}

mode_t Mode(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool HaveStrace()
{
    return access("/usr/bin/strace", X_OK) == 0 || access("/bin/strace", X_OK) == 0;
}

// Runs the tool under strace with a fault injected. LeakSanitizer, in a sanitizer build,
// cannot work under a tracer and would end the run with an error of its own.
std::vector<std::string> Strace(const std::string &inject)
{
    return {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", "/dev/null", "-e",
            inject};
}

struct FailureCase {
    const char *name;
    MzFile input;
    const char *inject;               // a fault that strace injects, or null
    std::string out;                  // standard output, banner excluded
};

// Each kind of failure, with no output yet and over an old output of mode 0640: the
// message and status are the usual ones, and the directory is left exactly as it was.
void CheckFailures(const std::vector<FailureCase> &cases)
{
    for (const FailureCase &c : cases) {
        for (bool oldOutput : {false, true}) {
            std::string label = std::string(c.name) + (oldOutput ? ", over an old output" : "");
            TempDir dir;
            WriteFile(dir / "in.exe", c.input.Build());
            if (oldOutput) {
                WriteFile(dir / "out", OldOutput);
                chmod((dir / "out").c_str(), 0640);
            }
            std::string before = Listing(dir.path);
            std::vector<std::string> prefix;
            if (c.inject != nullptr)
                prefix = Strace(c.inject);
            RunResult run = RunTool(dir.path, {"-s0", "in.exe", "out"}, prefix);
            EXPECT_EQ(run.out, Banner + c.out) << label << "\n" << run.err;
            EXPECT_EQ(run.status, 1) << label;
            EXPECT_EQ(Listing(dir.path), before) << label;
        }
    }
}

MzFile EndsInsideTheData()
{
    MzFile mz;
    mz.codeParas = 4;
    mz.dataLen = 40000;
    mz.bssEnd = 40000;
    mz.fileLen = 32 + 64 + 20000;  // one complete 16384-byte chunk of data, then the end
    return mz;
}

TEST(Output, FailureLeavesTheOutputAsItWas)
{
    MzFile notExe;
    notExe.signature = "ZM";
    CheckFailures({
        {"rejected input", notExe, nullptr, ErrorText("Input file is not a DOS EXE-file.")},
        {"input ends inside the data", EndsInsideTheData(), nullptr,
         Table(24, 64, 88, 40000, 40088, 0, 0) + ErrorText("Can't read input file.")},
    });
}

TEST(Output, SuccessReplacesAnOldOutput)
{
    const Bytes input = MzFile().Build();
    TempDir dir;
    WriteFile(dir / "in.exe", input);
    WriteFile(dir / "out", OldOutput);
    RunResult run = RunTool(dir.path, {"in.exe", "out"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadFile(dir / "out"), Converted(input));
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out"}));
}

// Faults of the system, made deterministic with strace.
TEST(PosixOutput, FaultsLeaveTheOutputAsItWas)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    const std::string table = Table(24, 32, 56, 32, 88, 80, 0);
    const std::string writeF = ErrorText("Can't write to output file.");
    CheckFailures({
        {"full disk at the third write", MzFile(), "inject=write:error=ENOSPC:when=3",
         table + writeF},
        {"the data cannot be put on disk", MzFile(), "inject=fdatasync:error=EIO", table + writeF},
        {"the final rename fails", MzFile(), "inject=rename,renameat,renameat2:error=EIO",
         table + writeF},
    });
}

TEST(PosixOutput, ReplacedOutputKeepsItsPermissions)
{
    const Bytes input = MzFile().Build();
    for (mode_t mode : {0751, 0600, 0664}) {
        TempDir dir;
        WriteFile(dir / "in.exe", input);
        WriteFile(dir / "out", OldOutput);
        chmod((dir / "out").c_str(), mode);
        RunResult run = RunTool(dir.path, {"in.exe", "out"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(Mode(dir / "out"), mode) << std::oct << mode;
        EXPECT_EQ(ReadFile(dir / "out"), Converted(input));
        EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out"}));
    }
}

// "out" links to sub/target: the target is the file replaced, beside it, and "out" stays a link.
TEST(PosixOutput, SymbolicLinksStayLinks)
{
    struct LinkCase {
        const char *name;
        bool targetExists;
        bool validInput;
    };
    const LinkCase cases[] = {
        {"success", true, true},
        {"failure", true, false},
        {"link to no file yet", false, true},
        {"link to no file yet, failure", false, false},
    };
    for (const LinkCase &c : cases) {
        MzFile mz;
        if (!c.validInput)
            mz.relocs = 2;
        Bytes input = mz.Build();
        TempDir dir;
        WriteFile(dir / "in.exe", input);
        mkdir((dir / "sub").c_str(), 0755);
        if (c.targetExists) {
            WriteFile(dir / "sub/target", OldOutput);
            chmod((dir / "sub/target").c_str(), 0604);
        }
        ASSERT_EQ(symlink("sub/../sub/target", (dir / "out").c_str()), 0);
        std::string before = Listing(dir.path);

        RunResult run = RunTool(dir.path, {"in.exe", "out"});
        if (!c.validInput) {
            EXPECT_EQ(run.status, 1) << c.name;
            EXPECT_EQ(Listing(dir.path), before) << c.name;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.name << run.out;
        EXPECT_TRUE(IsLink(dir / "out")) << c.name;
        EXPECT_EQ(ReadFile(dir / "sub/target"), Converted(input)) << c.name;
        if (c.targetExists) {
            EXPECT_EQ(Mode(dir / "sub/target"), 0604u) << c.name;
        }
        EXPECT_EQ(ListDir(dir / "sub"), std::vector<std::string>{"target"}) << c.name;
        EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out", "sub"})) << c.name;
    }
}

// A file with two names cannot be replaced without parting them: it is written in place,
// and so a failure leaves what was written.
TEST(PosixOutput, HardLinkedOutputIsWrittenInPlace)
{
    for (bool validInput : {true, false}) {
        MzFile mz;
        if (!validInput)
            mz.signature = "ZM";
        TempDir dir;
        WriteFile(dir / "in.exe", mz.Build());
        WriteFile(dir / "out", OldOutput);
        ASSERT_EQ(link((dir / "out").c_str(), (dir / "twin").c_str()), 0);
        RunResult run = RunTool(dir.path, {"in.exe", "out"});
        EXPECT_EQ(run.status, validInput ? 0 : 1) << run.out;
        Bytes expected = validInput ? Converted(mz.Build()) : Bytes();
        EXPECT_EQ(ReadFile(dir / "out"), expected);
        EXPECT_EQ(ReadFile(dir / "twin"), expected);
        EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out", "twin"}));
    }
}

// The temporary is made and renamed relative to the output's directory: a name of the
// greatest length the command line takes converts, over an old output too.
TEST(PosixOutput, OutputNameAtTheLengthLimit)
{
    TempDir dir;
    const Bytes input = MzFile().Build();
    WriteFile(dir / "in.exe", input);
    std::string name;
    while (name.size() + 250 + 8 < 4095) {
        name += std::string(249, 'd') + "/";
        ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0);
    }
    name += std::string(4095 - name.size() - 4, 'o') + ".zrm";
    ASSERT_EQ(name.size(), 4095u);
    for (int run = 0; run < 2; run++) {
        RunResult result = RunTool(dir.path, {"in.exe", name});
        EXPECT_EQ(result.status, 0) << result.out;
    }
    // Read from inside the directory, as the tool was run: the full path is too long.
    int top = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    int parent = openat(top, name.substr(0, name.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY);
    int file = openat(top, name.c_str(), O_RDONLY);
    Bytes written(200);
    ssize_t len = read(file, written.data(), written.size());
    written.resize(len > 0 ? static_cast<std::size_t>(len) : 0);
    EXPECT_EQ(written, Converted(input));
    EXPECT_EQ(ListDir("/proc/self/fd/" + std::to_string(parent)),
              std::vector<std::string>{name.substr(name.rfind('/') + 1)});
    close(file);
    close(parent);
    close(top);
}

// Interrupted mid-copy, the tool removes its temporary and ends by the signal itself.
TEST(PosixOutput, SignalsRemoveTheTemporary)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir, capture;
        WriteFile(dir / "in.exe", MzFile().Build());
        WriteFile(dir / "out", OldOutput);
        std::string before = Listing(dir.path);
        // The second write, the code's, waits 1.5 s: the temporary exists by then.
        int tracer = StartTool(dir.path, {"in.exe", "out"},
                               Strace("inject=write:delay_enter=1500000:when=2"), capture.path);
        bool tempSeen = false;
        for (int i = 0; i < 1000 && !tempSeen; i++) {
            for (const std::string &name : ListDir(dir.path))
                tempSeen = tempSeen || name.rfind(TempPrefix, 0) == 0;
            if (!tempSeen)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(tempSeen) << sig;
        int tool = 0;
        std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" +
                               std::to_string(tracer) + "/children");
        children >> tool;
        ASSERT_GT(tool, 0) << sig;
        kill(tool, sig);
        RunResult run = FinishTool(tracer, capture.path);
        EXPECT_EQ(run.signal, sig) << run.out;  // strace ends by the signal its tracee died of
        EXPECT_EQ(Listing(dir.path), before) << sig;
    }
}

}  // namespace
