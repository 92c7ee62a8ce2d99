// The Windows host, run under wine: what replaces an old output and what is written in
// place, names of every length and script, devices, an old output held open by another
// program, and interruptions. Each row checks standard output, status, the standard-error
// line and the directory, in which no temporary (".exe2zorm-...") nor any other stray file
// (such as ReplaceFile's "rf*.tmp") may remain.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "posix_support.h"

namespace {

// The Windows helper beside the tool (tests/windows/wintool.cpp), built by tests/windows.sh.
std::string WinTool()
{
    const char *tool = std::getenv("EXE2ZORM_WINTOOL");
    return tool != nullptr ? tool : "";
}

// Runs the helper to its end; its status, and what it (or the program it runs) wrote.
int RunWinTool(const std::string &dir, const std::vector<std::string> &args, std::string *out = nullptr,
               std::string *err = nullptr)
{
    TempDir capture;
    std::vector<std::string> words = {std::getenv("EXE2ZORM_RUNNER"), WinTool()};
    words.insert(words.end(), args.begin(), args.end());
    std::string command = "cd '" + dir + "' &&";
    for (const std::string &w : words)
        command += " '" + w + "'";
    command += " >'" + capture.path + "/out' 2>'" + capture.path + "/err'";
    int status = std::system(command.c_str());
    if (err != nullptr) {
        Bytes bytes = ReadFile(capture.path + "/err");
        err->assign(bytes.begin(), bytes.end());
    }
    if (out != nullptr) {
        Bytes bytes = ReadFile(capture.path + "/out");
        out->assign(bytes.begin(), bytes.end());
        while (!out->empty() && (out->back() == '\n' || out->back() == '\r'))
            out->pop_back();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Windows program that holds a file open, sharing reading (and writing) with others,
// until the object goes.
struct Holder {
    pid_t pid = -1;
    Holder(const std::string &dir, const std::string &share, const std::string &name)
    {
        std::string ready = dir + "/../held-" + name;
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execlp(std::getenv("EXE2ZORM_RUNNER"), std::getenv("EXE2ZORM_RUNNER"), WinTool().c_str(),
                   "hold", share.c_str(), name.c_str(), ("..\\held-" + name).c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 300 && !Exists(ready); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(Exists(ready)) << "the holder never held " << name;
        unlink(ready.c_str());
    }
    ~Holder()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A temporary of at least `size` bytes in dir, waited for three times as long as on POSIX:
// wine starts a program slowly, the more so on a loaded machine.
bool TempAppearsUnderWine(const std::string &dir, long size = 0)
{
    for (int wait = 0; wait < 3; wait++)
        if (TempAppears(dir, size))
            return true;
    return false;
}

bool NoStrayFiles(const std::string &dir)
{
    for (const std::string &name : ListDir(dir))
        if (name.compare(0, 10, TempPrefix) == 0 ||
            (name.compare(0, 2, "rf") == 0 && name.size() > 4 &&
             name.compare(name.size() - 4, 4, ".tmp") == 0))
            return false;
    return true;
}

// "Z:\tmp\...": the directory as a Windows program under wine names it.
std::string WindowsPath(const std::string &path)
{
    std::string windows = "Z:" + path;
    for (char &c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}

// Directories below dir that make the path dir/PATH/NAME exactly length characters long,
// counted from dir: components of at most 200 characters, the last, the file's, of 30, no
// shorter than the temporary's name. (Wine takes no path of more than about 4040 bytes
// from the root, the temporary's included; Windows takes 32767 characters.)
std::string DeepName(const std::string &dir, std::size_t length)
{
    std::string path;
    while (length - path.size() > 30) {
        std::size_t part = std::min<std::size_t>(200, length - path.size() - 31);
        path += std::string(part == 0 ? 1 : part, 'd');
        mkdir((dir + "/" + path).c_str(), 0755);
        path += "/";
    }
    return path + std::string(length - path.size(), 'o');
}

const std::string Converting = Banner + Table(24, 32, 56, 32, 88, 80, 4096);

struct Row {
    const char *name;
    std::function<std::vector<std::string>(const TempDir &)> setup;  // makes the files; the arguments
    std::string out;       // standard output
    int status;
    std::string why;       // the standard-error line
    std::function<void(const TempDir &)> check;  // what the directory holds
};


Bytes Sized(std::size_t size)
{
    return Bytes(size, 'x');
}

}  // namespace

TEST(WindowsHost, OutputsNamesAndDevices)
{
    if (!WindowsTool() || WinTool().empty())
        GTEST_SKIP() << "runs the Windows build under wine (tests/windows.sh)";
    const Bytes input = MzFile().Build(), converted = Converted(input);
    auto in = [&](const TempDir &d) { WriteFile(d / "in.exe", input); };
    auto old = [&](const TempDir &d) {
        in(d);
        WriteFile(d / "out", OldOutput);
        return std::vector<std::string>{"in.exe", "out"};
    };
    auto isConverted = [&](const std::string &path) {
        return [&, path](const TempDir &d) { EXPECT_EQ(ReadFile(d / path), converted) << path; };
    };
    auto isOld = [&](const TempDir &d) { EXPECT_EQ(ReadFile(d / "out"), OldOutput); };
    const std::string openOut = Banner + ErrorText("Can't open output file.");
    std::vector<std::unique_ptr<Holder>> holders;
    ino_t oldInode = 0;  // the old output's, where a row checks that it was replaced

    const Row rows[] = {
        {"a plain old output is replaced", old, Converting, 0, "", isConverted("out")},
        {"an empty output name is refused",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", ""};
         },
         openOut, 1, "exe2zorm: : an empty name\n", [](const TempDir &) {}},
        // A name that ends in a separator names a directory, never a file; where there is
        // none, the step that fails is named.
        {"a name that ends in a separator, with no directory of that name",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "nodir\\"};
         },
         openOut, 1, WhyLine("nodir\\", "following its path: "),
         [](const TempDir &d) { EXPECT_FALSE(Exists(d / "nodir")); }},
        {"a name that ends in a slash, with no directory of that name",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "nodir/"};
         },
         openOut, 1, WhyLine("nodir/", "following its path: "),
         [](const TempDir &d) { EXPECT_FALSE(Exists(d / "nodir")); }},
        {"a directory's name that ends in a separator",
         [&](const TempDir &d) {
             in(d);
             EXPECT_EQ(mkdir((d / "adir").c_str(), 0755), 0);
             return std::vector<std::string>{"in.exe", "adir\\"};
         },
         openOut, 1, WhyLine("adir\\", "a directory"),
         [](const TempDir &d) { EXPECT_EQ(ListDir(d / "adir").size(), 0u); }},
        {"a hidden system file is replaced and stays so",
         [&](const TempDir &d) {
             auto args = old(d);
             EXPECT_EQ(RunWinTool(d.path, {"attrib", "out", "+h", "+s"}), 0);
             return args;
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             isConverted("out")(d);
             std::string attributes;
             EXPECT_EQ(RunWinTool(d.path, {"attrib", "out"}, &attributes), 0);
             EXPECT_EQ(attributes, "hsa");
         }},
        {"a read-only old output is refused first",
         [&](const TempDir &d) {
             auto args = old(d);
             EXPECT_EQ(RunWinTool(d.path, {"attrib", "out", "+r"}), 0);
             return args;
         },
         openOut, 1, WhyLine("out", "a file you may not write"), isOld},
        {"a rejected input leaves the old output",
         [&](const TempDir &d) {
             auto args = old(d);
             WriteFile(d / "in.exe", Rejected().Build());
             return args;
         },
         Banner + ErrorText("Input file is not a DOS EXE-file."), 1,
         WhyLine("in.exe", "it begins with the bytes 5A 4D, not \"MZ\""), isOld},
        {"an input cut short leaves the old output",
         [&](const TempDir &d) {
             auto args = old(d);
             WriteFile(d / "in.exe", EndsInsideTheData().Build());
             return args;
         },
         Banner + Table(24, 64, 88, 40000, 40088, 0, 4096) + ErrorText("Can't read input file."), 1,
         WhyLine("in.exe", "the data ends at byte 40096 of a 20096-byte file"), isOld},
        {"an old output held open to read, sharing reading",
         [&](const TempDir &d) {
             auto args = old(d);
             holders.emplace_back(new Holder(d.path, "r", "out"));
             return args;
         },
         openOut, 1, WhyLine("out", "in use by another program"), isOld},
        {"an old output held open to read, sharing reading and writing",
         [&](const TempDir &d) {
             auto args = old(d);
             holders.emplace_back(new Holder(d.path, "rw", "out"));
             return args;
         },
         openOut, 1, WhyLine("out", "in use by another program"), isOld},
        {"a hard-linked output that grows is written in place",
         [&](const TempDir &d) {
             auto args = old(d);
             EXPECT_EQ(link((d / "out").c_str(), (d / "other").c_str()), 0);
             return args;
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             isConverted("out")(d);
             EXPECT_EQ(Status(d / "out").st_ino, Status(d / "other").st_ino);
         }},
        {"a hard-linked output that shrinks is written in place and cut",
         [&](const TempDir &d) {
             auto args = old(d);
             WriteFile(d / "out", Sized(5000));
             EXPECT_EQ(link((d / "out").c_str(), (d / "other").c_str()), 0);
             return args;
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             isConverted("out")(d);
             isConverted("other")(d);
         }},
        {"a symbolic link: its target gets the output and survives",
         [&](const TempDir &d) {
             in(d);
             WriteFile(d / "target", OldOutput);
             EXPECT_EQ(symlink("target", (d / "out").c_str()), 0);
             return std::vector<std::string>{"in.exe", "out"};
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             EXPECT_TRUE(IsLink(d / "out"));
             isConverted("target")(d);
         }},
        {"nul checks the input and prints its table",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "nul"};
         },
         Converting, 0, "", [&](const TempDir &d) { EXPECT_EQ(ListDir(d.path).size(), 1u); }},
        {"NUL.zorm is the null device too",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "NUL.zorm"};
         },
         Converting, 0, "", [&](const TempDir &d) { EXPECT_EQ(ListDir(d.path).size(), 1u); }},
        // With no console, as here, the console device cannot be opened: wine says so, and
        // so would Windows for a program started without a console.
        {"con without a console",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "con"};
         },
         openOut, 1, WhyLine("con", "cannot open it for writing: "),
         [&](const TempDir &d) { EXPECT_EQ(ListDir(d.path).size(), 1u); }},
        {"a 300-character output path",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", DeepName(d.path, 300)};
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             std::string name = DeepName(d.path, 300);
             isConverted(name)(d);
             EXPECT_TRUE(NoStrayFiles(d / name.substr(0, name.rfind('/'))));
         }},
        // 4000 characters from the root, wherever the temporary directory stands.
        {"a 4000-character output path",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", DeepName(d.path, 4000 - d.path.size() - 1)};
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             std::string name = DeepName(d.path, 4000 - d.path.size() - 1);
             isConverted(name)(d);
             EXPECT_TRUE(NoStrayFiles(d / name.substr(0, name.rfind('/'))));
         }},
        // A one-letter name whose path of 4030 characters from the root fits where the
        // temporary's path beside it, 21 characters longer, would not (wine's limit, about
        // 4040): the temporary is made by its own name in the directory held, and fits.
        {"a name that fits where the temporary's full path would not",
         [&](const TempDir &d) {
             in(d);
             std::string dirs = DeepName(d.path, 4028 - d.path.size() - 1);
             EXPECT_EQ(mkdir((d / dirs).c_str(), 0755), 0);
             return std::vector<std::string>{"in.exe", dirs + "/o"};
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             std::string dirs = DeepName(d.path, 4028 - d.path.size() - 1);
             isConverted(dirs + "/o")(d);
             EXPECT_TRUE(NoStrayFiles(d / dirs));
         }},
        // Devices as the system reads their names, shown as typed.
        {"NUL: is the null device",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "NUL:"};
         },
         Converting, 0, "", [&](const TempDir &d) { EXPECT_EQ(ListDir(d.path).size(), 1u); }},
        {"NUL:.zorm",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "NUL:.zorm"};
         },
         Converting, 0, "", [&](const TempDir &d) { EXPECT_EQ(ListDir(d.path).size(), 1u); }},
        {"con: without a console",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "con:"};
         },
         openOut, 1, WhyLine("con:", "cannot open it for writing: "),
         [&](const TempDir &d) { EXPECT_EQ(ListDir(d.path).size(), 1u); }},
        {"CONOUT$ without a console",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "CONOUT$"};
         },
         openOut, 1, WhyLine("CONOUT$", "cannot open it for writing: "),
         [&](const TempDir &d) { EXPECT_EQ(ListDir(d.path).size(), 1u); }},
        // A short name, like a subst or mapped drive, names the file itself: it is replaced
        // in one step, and keeps its long name.
        {"a short name: replaced in one step under the file's own name",
         [&](const TempDir &d) {
             in(d);
             WriteFile(d / "longoutputname.zorm", OldOutput);
             oldInode = Status(d / "longoutputname.zorm").st_ino;
             std::string shortName;
             EXPECT_EQ(RunWinTool(d.path, {"short", "longoutputname.zorm"}, &shortName), 0);
             EXPECT_NE(shortName, "longoutputname.zorm");
             return std::vector<std::string>{"in.exe", shortName};
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             isConverted("longoutputname.zorm")(d);
             EXPECT_NE(Status(d / "longoutputname.zorm").st_ino, oldInode) << "written in place";
             EXPECT_EQ(ListDir(d.path), (std::vector<std::string>{"in.exe", "longoutputname.zorm"}));
         }},
        {"OUT typed for out: replaced, and keeps its own case",
         [&](const TempDir &d) {
             old(d);
             oldInode = Status(d / "out").st_ino;
             return std::vector<std::string>{"in.exe", "OUT"};
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             isConverted("out")(d);
             EXPECT_NE(Status(d / "out").st_ino, oldInode) << "written in place";
             EXPECT_EQ(ListDir(d.path), (std::vector<std::string>{"in.exe", "out"}));
         }},
        // Wine, like FAT, exFAT and SMB, cannot rename over a file that is open: a holder
        // that shares deleting is found before the analysis too.
        {"an old output held open to read, sharing reading, writing and deleting",
         [&](const TempDir &d) {
             auto args = old(d);
             holders.emplace_back(new Holder(d.path, "rwd", "out"));
             return args;
         },
         openOut, 1, WhyLine("out", "in use by another program"), isOld},
        {"a new alternate data stream is refused before the analysis",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "out.zorm:notes"};
         },
         openOut, 1,
         WhyLine("out.zorm:notes", "an alternate data stream that does not exist; only an existing one is written"),
         [&](const TempDir &d) { EXPECT_EQ(ListDir(d.path), (std::vector<std::string>{"in.exe"})); }},
        // NAME::$DATA is the file's own data: an existing file is written where it stands, a
        // file that is not there is refused before the analysis.
        {"the own data stream of an old output is written in place",
         [&](const TempDir &d) {
             old(d);
             oldInode = Status(d / "out").st_ino;
             return std::vector<std::string>{"in.exe", "out::$data"};
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             isConverted("out")(d);
             EXPECT_EQ(Status(d / "out").st_ino, oldInode) << "replaced";
             EXPECT_EQ(ListDir(d.path), (std::vector<std::string>{"in.exe", "out"}));
         }},
        {"the own data stream of a file that is not there is refused before the analysis",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "out.zorm::$DATA"};
         },
         openOut, 1,
         WhyLine("out.zorm::$DATA", "the data stream of a file that does not exist; name the file itself to make it"),
         [&](const TempDir &d) { EXPECT_EQ(ListDir(d.path), (std::vector<std::string>{"in.exe"})); }},
        {"a name in Cyrillic",
         [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "Привет.zorm"};
         },
         Converting, 0, "", isConverted("Привет.zorm")},
        {"a name in CJK, with the default extension's bare dot",
         [&](const TempDir &d) {
             WriteFile(d / "你好.EXE", input);
             return std::vector<std::string>{"你好"};
         },
         Converting, 0, "", isConverted("你好")},
        {"a \\\\?\\ input with the default output: no file named \"HELLO.\"",
         [&](const TempDir &d) {
             WriteFile(d / "HELLO.EXE", input);
             return std::vector<std::string>{"\\\\?\\" + WindowsPath(d / "HELLO")};
         },
         Converting, 0, "",
         [&](const TempDir &d) {
             isConverted("HELLO")(d);
             EXPECT_EQ(ListDir(d.path), (std::vector<std::string>{"HELLO", "HELLO.EXE"}));
         }},
        // Drive-relative: the working directory of drive Z:, where the tool runs.
        {"Z:out", [&](const TempDir &d) {
             in(d);
             return std::vector<std::string>{"in.exe", "Z:out"};
         },
         Converting, 0, "", isConverted("out")},
    };
    for (const Row &row : rows) {
        TempDir dir;
        std::vector<std::string> args = row.setup(dir);
        RunResult run = RunTool(dir.path, args);
        EXPECT_EQ(run.out, row.out) << row.name;
        EXPECT_EQ(run.status, row.status) << row.name;
        EXPECT_TRUE(ErrIs(run.err, row.why)) << row.name << ": " << run.err;
        holders.clear();
        row.check(dir);
        EXPECT_TRUE(NoStrayFiles(dir.path)) << row.name << "\n" << Listing(dir.path);
    }
}

// The console's own status for a run that Ctrl-C ended, STATUS_CONTROL_C_EXIT (0xC000013A),
// as wine hands it to a POSIX parent: its low byte.
const int ControlCExit = 0x3A;

// Killed outright, or interrupted, while the temporary exists (held at its flush to disk, one
// step before the commit): nothing is left of the run, and the old output is as it was.
TEST(WindowsHost, KilledOrInterruptedBeforeTheCommit)
{
    if (!WindowsTool() || !HaveStrace())
        GTEST_SKIP() << "runs the Windows build under wine and strace";
    for (int sig : {SIGKILL, SIGINT}) {
        TempDir dir, capture;
        WriteFile(dir / "in.exe", MzFile().Build());
        WriteFile(dir / "out", OldOutput);
        std::string before = Listing(dir.path);
        int tracer = StartTool(dir.path, {"in.exe", "out"},
                               Strace("inject=fsync:delay_enter=3000000"), capture.path);
        // Wine under strace starts slowly, the more so on a busy machine.
        ASSERT_TRUE(TempAppearsUnderWine(dir.path)) << sig;
        int tool = TracedTool(tracer);
        ASSERT_GT(tool, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the flush
        kill(tool, sig);
        RunResult run = FinishTool(tracer, capture.path);
        // Wine runs the console handler on a thread that it starts only once the signal's
        // thread runs again, here after the held flush: the commit may win that race, and
        // the run then ends as a success, as on Windows when Ctrl-C comes during the commit.
        if (sig == SIGINT && run.status == 0) {
            EXPECT_EQ(ReadFile(dir / "out"), Converted(MzFile().Build()));
            EXPECT_TRUE(NoStrayFiles(dir.path)) << Listing(dir.path);
            continue;
        }
        if (sig == SIGINT) {
            EXPECT_EQ(run.status, ControlCExit) << run.out;
        }
        // The system removes a file marked for deletion as the dead process's handles close.
        for (int i = 0; i < 50 && !NoStrayFiles(dir.path); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(Listing(dir.path), before) << sig;
    }
}

// Ctrl-C at random moments of many runs, or just after the temporary appears: a run that ends with status 0 has written the
// whole output; any other leaves the old output or the whole new one, and no temporary.
// Every other run writes a hard-linked output in place: Ctrl-C leaves it untouched, or
// cut to what was written, a beginning of the new output.
// Wine, unlike Windows, ends a process that Ctrl-C reaches before its program starts with
// status 0, or by the signal itself: such a run printed nothing at all, not even the
// banner, and is counted apart.
// Conversions into one output at the same moment: each holds the old file open while it
// converts, and a rename fails over an open file, so each commit waits for the others; every
// one of them succeeds, and the last leaves its whole output.
TEST(WindowsHost, ConversionsIntoOneOutput)
{
    if (!WindowsTool())
        GTEST_SKIP() << "runs the Windows build under wine";
    TempDir dir;
    const Bytes input = MzFile().Build();
    WriteFile(dir / "in.exe", input);
    WriteFile(dir / "out", OldOutput);
    std::vector<TempDir> captures(8);
    std::vector<int> tools;
    for (TempDir &capture : captures)
        tools.push_back(StartTool(dir.path, {"in.exe", "out"}, {}, capture.path));
    for (std::size_t i = 0; i < tools.size(); i++) {
        RunResult run = FinishTool(tools[i], captures[i].path);
        EXPECT_EQ(run.status, 0) << i << run.err;
        EXPECT_EQ(run.err, "") << i;
    }
    EXPECT_EQ(ReadFile(dir / "out"), Converted(input));
    EXPECT_TRUE(NoStrayFiles(dir.path));
}

// A name with a lone UTF-16 surrogate, which NTFS allows and no UTF-8 holds, is refused,
// never turned into another name: an unrelated file named with U+FFFD in its place stays
// as it was. The helper passes the surrogate, which no POSIX command line can.
TEST(WindowsHost, NamesThatAreNotUnicode)
{
    if (!WindowsTool() || WinTool().empty())
        GTEST_SKIP() << "runs the Windows build under wine (tests/windows.sh)";
    const std::string replacement = "a\xEF\xBF\xBD" "b";  // "a<U+FFFD>b"
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"an output", {"in.exe", "a%D800b"}, "Can't open output file."},
        {"an input", {"a%D800b"}, "Can't open input file."},
    };
    for (const Case &c : cases) {
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        WriteFile(dir / replacement, OldOutput);
        WriteFile(dir / (replacement + ".EXE"), MzFile().Build());
        std::vector<std::string> args = {"run", WindowsPath(std::getenv("EXE2ZORM_BIN"))};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(RunWinTool(dir.path, args, &out, &err), 1) << c.name;
        EXPECT_NE(out.find(c.error), std::string::npos) << c.name << out;
        EXPECT_NE(err.find(": not a valid Unicode name (a lone UTF-16 surrogate)"), std::string::npos)
            << c.name << err;
        EXPECT_EQ(ReadFile(dir / replacement), OldOutput) << c.name;
        EXPECT_EQ(ListDir(dir.path).size(), 3u) << c.name << Listing(dir.path);
    }
}

// Conversions into a new name at the same moment: the one held at its flush to disk finds
// the name taken by the other's new file when it commits, and replaces it, as POSIX's
// rename does. While held, its temporary is hidden, as one that a kill between its unmarking
// and its rename leaves behind would be (wine is told to show dot files as the others).
TEST(WindowsHost, ConversionsIntoANewName)
{
    if (!WindowsTool() || !HaveStrace() || WinTool().empty())
        GTEST_SKIP() << "runs the Windows build under wine and strace";
    TempDir dir, capture;
    const Bytes input = MzFile().Build();
    WriteFile(dir / "in.exe", input);
    int held = StartTool(dir.path, {"in.exe", "new"}, Strace("inject=fsync:delay_enter=5000000"),
                         capture.path);
    ASSERT_TRUE(TempAppearsUnderWine(dir.path));
    std::string temp;
    for (const std::string &name : ListDir(dir.path))
        if (name.compare(0, 10, TempPrefix) == 0)
            temp = name;
    std::string attributes;
    EXPECT_EQ(RunWinTool(dir.path, {"attrib", temp}, &attributes), 0);
    EXPECT_NE(attributes.find('h'), std::string::npos) << "the temporary is not hidden: " << attributes;
    RunResult other = RunTool(dir.path, {"in.exe", "new"});
    EXPECT_EQ(other.status, 0) << other.err;
    RunResult run = FinishTool(held, capture.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(dir / "new"), Converted(input));
    EXPECT_EQ(RunWinTool(dir.path, {"attrib", "new"}, &attributes), 0);
    EXPECT_EQ(attributes, "a");
    EXPECT_TRUE(NoStrayFiles(dir.path)) << Listing(dir.path);
}

TEST(WindowsHost, ControlCStorm)
{
    if (!WindowsTool())
        GTEST_SKIP() << "runs the Windows build under wine";
    // Ctrl-C comes anywhere in the later two thirds of a whole run's time, as measured
    // here: wine takes most of it to start the program.
    const Bytes input = MzFile().Build(), converted = Converted(input);
    long long runTime = 1000000;
    for (int i = 0; i < 3; i++) {  // the shortest of three
        auto start = std::chrono::steady_clock::now();
        (void)Converted(input);
        runTime = std::min<long long>(runTime, std::chrono::duration_cast<std::chrono::microseconds>(
                                                   std::chrono::steady_clock::now() - start)
                                                   .count());
    }
    std::mt19937 random(20261214);
    int interrupted = 0, completed = 0, beforeStart = 0, wineHung = 0;
    const char *runs = std::getenv("EXE2ZORM_STORM_RUNS");  // 40 unless asked for more
    const int count = runs != nullptr ? std::atoi(runs) : 40;
    for (int i = 0; i < count; i++) {
        TempDir dir, capture;
        WriteFile(dir / "in.exe", input);
        WriteFile(dir / "out", OldOutput);
        const bool inPlace = i % 2 == 1;
        if (inPlace) {
            EXPECT_EQ(link((dir / "out").c_str(), (dir / "other").c_str()), 0);
        }
        int tool = StartTool(dir.path, {"in.exe", "out"}, {}, capture.path);
        if (inPlace || random() % 2 == 0) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(runTime / 3 + random() % (runTime * 2 / 3 + 1)));
        } else {
            // Aimed at the end: within 3 ms of the temporary's appearance, around the commit.
            for (int t = 0; t < 100000 && NoStrayFiles(dir.path); t++)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
        kill(tool, SIGINT);
        // Wine can hang in ending a process from the handler's thread: its main thread gone,
        // the other waiting for ever. Such a run is killed after 30 s and counted apart.
        std::atomic<bool> ended(false), hung(false);
        std::thread watchdog([&] {
            for (int t = 0; t < 300 && !ended; t++)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!ended) {
                hung = true;
                kill(tool, SIGKILL);
            }
        });
        RunResult run = FinishTool(tool, capture.path);
        ended = true;
        watchdog.join();
        Bytes out = ReadFile(dir / "out");
        if (hung) {
            wineHung++;
            EXPECT_TRUE(out == OldOutput || out == converted || inPlace) << i;
            for (int t = 0; t < 50 && !NoStrayFiles(dir.path); t++)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(NoStrayFiles(dir.path)) << i << "\n" << Listing(dir.path);
            continue;
        }
        EXPECT_TRUE(NoStrayFiles(dir.path)) << i << "\n" << Listing(dir.path);
        if (run.out.empty() && out == OldOutput && (run.status == 0 || run.signal == SIGINT)) {
            beforeStart++;
            continue;
        }
        if (run.status == 0) {
            completed++;
            EXPECT_EQ(run.out, Converting) << i;
            EXPECT_EQ(out, converted) << i;
        } else {
            interrupted++;
            EXPECT_EQ(run.status, ControlCExit) << i << run.out;
            bool cut = inPlace && out.size() <= converted.size() &&
                       std::equal(out.begin(), out.end(), converted.begin());
            EXPECT_TRUE(out == OldOutput || out == converted || cut) << i;
        }
    }
    std::printf("Ctrl-C storm, runs of %lld ms: %d interrupted, %d completed, %d before the program started, "
                "%d hung in wine and killed\n",
                runTime / 1000, interrupted, completed, beforeStart, wineHung);
}

// A directory on the way swapped, while the conversion runs (held at its flush to disk),
// for a link to a directory that another user may write: the new output never lands in
// theirs. Windows renames relative to the directory held since the examination, and the
// examined file gets the output; wine renames only by path, and the commit is refused
// once that path leads elsewhere, leaving the examined file as it was. (Wine removes a
// file marked for deletion by its path too: the refused temporary stays in the moved
// directory there, where Windows removes it.)
TEST(WindowsHost, DirectorySwappedBeforeTheCommit)
{
    if (!WindowsTool() || !HaveStrace())
        GTEST_SKIP() << "runs the Windows build under wine and strace";
    TempDir dir, capture;
    const Bytes input = MzFile().Build(), converted = Converted(input), theirs = Sized(7);
    WriteFile(dir / "in.exe", input);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0777), 0);
    WriteFile(dir / "sub/out", OldOutput);
    WriteFile(dir / "theirs/out", theirs);
    int tracer = StartTool(dir.path, {"in.exe", "sub\\out"}, Strace("inject=fsync:delay_enter=3000000"),
                           capture.path);
    ASSERT_TRUE(TempAppearsUnderWine(dir / "sub", static_cast<long>(converted.size())));
    ASSERT_EQ(rename((dir / "sub").c_str(), (dir / "examined").c_str()), 0);
    ASSERT_EQ(symlink("theirs", (dir / "sub").c_str()), 0);
    RunResult run = FinishTool(tracer, capture.path);
    EXPECT_EQ(ReadFile(dir / "theirs/out"), theirs);
    EXPECT_EQ(ListDir(dir / "theirs"), (std::vector<std::string>{"out"}));
    if (run.status == 0) {
        EXPECT_EQ(ReadFile(dir / "examined/out"), converted);
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(ErrIs(run.err, WhyLine("sub\\out", "its directory was moved or replaced while it was "
                                                       "converted; nothing written")))
            << run.err;
        EXPECT_EQ(ReadFile(dir / "examined/out"), OldOutput);
        return;
    }
    for (int i = 0; i < 50 && !NoStrayFiles(dir / "examined"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(NoStrayFiles(dir / "examined")) << Listing(dir / "examined");
}

// Killed while the commit waits for another program's handle on the old output to go (as
// FAT, exFAT, SMB and wine make it wait): the temporary stays marked for deletion through
// the wait, and goes with the process. The holder comes after the examination, which
// would have refused it; the conversion is held at its flush to disk meanwhile.
TEST(WindowsHost, KilledWhileTheCommitWaits)
{
    if (!WindowsTool() || !HaveStrace() || WinTool().empty())
        GTEST_SKIP() << "runs the Windows build under wine and strace";
    TempDir dir, capture;
    const Bytes input = MzFile().Build();
    WriteFile(dir / "in.exe", input);
    WriteFile(dir / "out", OldOutput);
    int tracer = StartTool(dir.path, {"in.exe", "out"}, Strace("inject=fsync:delay_enter=5000000"),
                           capture.path);
    ASSERT_TRUE(TempAppearsUnderWine(dir.path, static_cast<long>(Converted(input).size())));
    auto flushing = std::chrono::steady_clock::now();
    int tool = TracedTool(tracer);
    ASSERT_GT(tool, 0);
    Holder holder(dir.path, "rwd", "out");
    // One second into a wait that 0.6.5 gave up after two.
    std::this_thread::sleep_until(flushing + std::chrono::milliseconds(6000));
    kill(tool, SIGKILL);
    FinishTool(tracer, capture.path);
    for (int i = 0; i < 50 && !NoStrayFiles(dir.path); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(NoStrayFiles(dir.path)) << Listing(dir.path);
    EXPECT_EQ(ReadFile(dir / "out"), OldOutput);
}

// Another conversion into the same output, held at its flush to disk for five seconds,
// holds the old output open for as long: this one waits for it at its commit, and both
// succeed, the later commit's output at the name.
TEST(WindowsHost, ConversionHoldingTheOldOutputLong)
{
    if (!WindowsTool() || !HaveStrace())
        GTEST_SKIP() << "runs the Windows build under wine and strace";
    TempDir dir, capture;
    const Bytes input = MzFile().Build(), converted = Converted(input);
    WriteFile(dir / "in.exe", input);
    WriteFile(dir / "out", OldOutput);
    int held = StartTool(dir.path, {"in.exe", "out"}, Strace("inject=fsync:delay_enter=5000000"),
                         capture.path);
    ASSERT_TRUE(TempAppearsUnderWine(dir.path, static_cast<long>(converted.size())));
    RunResult other = RunTool(dir.path, {"in.exe", "out"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err, "");
    RunResult run = FinishTool(held, capture.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(dir / "out"), converted);
    EXPECT_TRUE(NoStrayFiles(dir.path)) << Listing(dir.path);
}

// Another conversion's new file takes the old output's name just after this one opened it
// (its first call on the file held for three seconds): the file held has no name left.
// The name is examined again and the file found there replaced; 0.6.5 refused the run
// with no reason.
TEST(WindowsHost, OldOutputLosesItsNameWhileExamined)
{
    if (!WindowsTool() || !HaveStrace())
        GTEST_SKIP() << "runs the Windows build under wine and strace";
    TempDir dir, capture;
    const Bytes input = MzFile().Build(), converted = Converted(input), theirs = Sized(7);
    WriteFile(dir / "in.exe", input);
    WriteFile(dir / "out", OldOutput);
    WriteFile(dir / "theirs", theirs);
    const struct stat old = Status(dir / "out");
    int tracer = StartTool(dir.path, {"in.exe", "out"},
                           Strace("inject=fcntl:delay_exit=3000000:when=1", dir / "out"), capture.path);
    ASSERT_TRUE(WaitUntil([&] {
        int tool = TracedTool(tracer);
        return tool > 0 && Holds(tool, old);
    }));
    ASSERT_EQ(rename((dir / "theirs").c_str(), (dir / "out").c_str()), 0);
    RunResult run = FinishTool(tracer, capture.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(dir / "out"), converted);
    EXPECT_TRUE(NoStrayFiles(dir.path)) << Listing(dir.path);
}

// A token without SeSecurityPrivilege (a user's, not elevated) cannot see an audit list:
// an old output without an integrity label is replaced, as 0.6.5 replaced it, so that a
// run ended on the way leaves it whole. 0.6.6's first build wrote every such output in
// place on a volume with access-control lists, as one that might have an audit list.
TEST(WindowsHost, TokenWithoutTheAuditPrivilegeReplaces)
{
    if (!WindowsTool() || WinTool().empty())
        GTEST_SKIP() << "runs the Windows build under wine";
    TempDir dir;
    const Bytes input = MzFile().Build();
    WriteFile(dir / "in.exe", input);
    WriteFile(dir / "out", OldOutput);
    const ino_t oldInode = Status(dir / "out").st_ino;
    std::string out, err;
    EXPECT_EQ(RunWinTool(dir.path, {"unprivileged", WindowsPath(std::getenv("EXE2ZORM_BIN")), "in.exe", "out"},
                         &out, &err),
              0)
        << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(ReadFile(dir / "out"), Converted(input));
    EXPECT_NE(Status(dir / "out").st_ino, oldInode) << "written in place";
    EXPECT_TRUE(NoStrayFiles(dir.path)) << Listing(dir.path);
}

// Wine renames only by path. The commit waits for a program that holds the old output, and
// meanwhile the directory on the way is swapped for a link to another user's: every try by
// path first sees that the path's directory is still the one held, so the new file never
// lands in theirs. (The first build of 0.6.6 looked once, before the wait.)
TEST(WindowsHost, DirectorySwappedWhileTheCommitWaits)
{
    if (!WindowsTool() || !HaveStrace() || WinTool().empty())
        GTEST_SKIP() << "runs the Windows build under wine and strace";
    TempDir dir, capture;
    const Bytes input = MzFile().Build(), converted = Converted(input), theirs = Sized(7);
    WriteFile(dir / "in.exe", input);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0777), 0);
    WriteFile(dir / "sub/out", OldOutput);
    WriteFile(dir / "theirs/out", theirs);
    int tracer = StartTool(dir.path, {"in.exe", "sub\\out"}, Strace("inject=fsync:delay_enter=3000000"),
                           capture.path);
    ASSERT_TRUE(TempAppearsUnderWine(dir / "sub", static_cast<long>(converted.size())));
    auto flushing = std::chrono::steady_clock::now();
    {
        Holder holder(dir / "sub", "rwd", "out");
        std::this_thread::sleep_until(flushing + std::chrono::milliseconds(5000));  // in the wait
        ASSERT_EQ(rename((dir / "sub").c_str(), (dir / "examined").c_str()), 0);
        ASSERT_EQ(symlink("theirs", (dir / "sub").c_str()), 0);
    }
    RunResult run = FinishTool(tracer, capture.path);
    EXPECT_EQ(ReadFile(dir / "theirs/out"), theirs);
    EXPECT_EQ(ReadFile(dir / "examined/out"), OldOutput);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ErrIs(run.err, WhyLine("sub\\out", "its directory was moved or replaced while it was "
                                                   "converted; nothing written")))
        << run.err;
}

// What has the output's name when the commit comes is a directory: no rename replaces it,
// and no wait helps. The run ends at once with that reason; the first build of 0.6.6 took
// the "access denied" for another program's handle and waited a minute. (Wine renames over
// a read-only file, which Windows refuses as it refuses a directory.)
TEST(WindowsHost, NameThatNoRenameReplaces)
{
    if (!WindowsTool() || !HaveStrace())
        GTEST_SKIP() << "runs the Windows build under wine and strace";
    const Bytes input = MzFile().Build(), converted = Converted(input);
    TempDir dir, capture;
    WriteFile(dir / "in.exe", input);
    WriteFile(dir / "out", OldOutput);
    int tracer = StartTool(dir.path, {"in.exe", "out"}, Strace("inject=fsync:delay_enter=3000000"),
                           capture.path);
    ASSERT_TRUE(TempAppearsUnderWine(dir.path, static_cast<long>(converted.size())));
    ASSERT_EQ(unlink((dir / "out").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    RunResult run = FinishTool(tracer, capture.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ErrIs(run.err, WhyLine("out", "a directory"))) << run.err;
    for (int i = 0; i < 50 && !NoStrayFiles(dir.path); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(NoStrayFiles(dir.path)) << Listing(dir.path);
    EXPECT_EQ(ListDir(dir / "out").size(), 0u);
}
