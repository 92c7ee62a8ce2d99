// Signals and interruptions: a fatal signal, a stack overflow, the file-size limit or a
// closed pipe ends the run without leaving a temporary behind, and once the temporary has
// taken the output's name a signal changes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "posix_support.h"

namespace {

// Interrupted mid-copy by any signal that ends a process, the tool removes its temporary
// and ends by the signal itself. A signal that was ignored when it started stays ignored,
// and so does SIGPIPE: a closed pipe fails a write instead.
TEST(PosixOutput, SignalsRemoveTheTemporary)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    struct SignalCase {
        int sig;
        bool ignoredAtStart;  // started under nohup
        bool converts;        // the signal does not end the run
    };
    const SignalCase cases[] = {
        {SIGTERM, false, false}, {SIGINT, false, false},  {SIGHUP, false, false},
        {SIGQUIT, false, false}, {SIGALRM, false, false}, {SIGXCPU, false, false},
        {SIGXFSZ, false, false}, {SIGHUP, true, true},    {SIGPIPE, false, true},
        // Every other signal whose default ends the process, not only those of a terminal.
        {SIGUSR1, false, false}, {SIGUSR2, false, false}, {SIGPROF, false, false},
        {SIGVTALRM, false, false}, {SIGIO, false, false}, {SIGPWR, false, false},
        {SIGRTMIN, false, false}, {SIGRTMAX, false, false},
        // The C library's own signals, which no handler may have, are blocked from the
        // first change to the end: the run goes on and converts.
        {32, false, true}, {33, false, true}};
    for (const SignalCase &c : cases) {
        // qemu-user keeps real-time signals of its own (tests/cross.sh runs the tool under it).
        if (c.sig >= 32 && std::getenv("EXE2ZORM_EMULATED") != nullptr)
            continue;
        TempDir dir, capture;
        WriteFile(dir / "in.exe", MzFile().Build());
        WriteFile(dir / "out", OldOutput);
        std::string before = Listing(dir.path);
        // The second write, the code's, waits 1.5 s: the temporary exists by then.
        std::vector<std::string> prefix = Strace("inject=write:delay_enter=1500000:when=2");
        if (c.ignoredAtStart)
            prefix.insert(prefix.begin(), "nohup");
        int tracer = StartTool(dir.path, {"in.exe", "out"}, prefix, capture.path);
        EXPECT_TRUE(TempAppears(dir.path)) << c.sig;
        int tool = TracedTool(tracer);
        ASSERT_GT(tool, 0) << c.sig;
        kill(tool, c.sig);
        RunResult run = FinishTool(tracer, capture.path);
        if (c.converts) {
            EXPECT_EQ(run.status, 0) << c.sig << run.out;
            EXPECT_EQ(ReadFile(dir / "out"), Converted(MzFile().Build()));
            EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out"}));
            continue;
        }
        EXPECT_EQ(run.signal, c.sig) << run.out;  // strace ends by the signal its tracee died of
        EXPECT_EQ(Listing(dir.path), before) << c.sig;
    }
}

// A stack overflow is a fatal signal like any other: its handler runs on a stack of its own.
// The stack is taken from the tool, held in a write, by gdb: the temporary goes, and an output
// written in place keeps what was written and nothing after it.
TEST(PosixOutput, StackOverflowIsHandled)
{
    if (!HaveGdb())
        GTEST_SKIP() << "needs gdb (Debian package gdb)";
    struct OverflowCase {
        const char *name;
        bool twin;  // the output has a second name: written in place
        int stops;  // at write calls' entries and returns before the stack goes
        std::size_t kept;  // in place: the bytes of the new output that remain
    };
    const OverflowCase cases[] = {
        {"a replaced output, in its first write", false, 1, 0},
        // The write that gdb holds completes first.
        {"an output written in place, in its second write", true, 3, 24 + 32},
    };
    for (const OverflowCase &c : cases) {
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        WriteFile(dir / "out", LongOld);
        if (c.twin)
            link((dir / "out").c_str(), (dir / "twin").c_str());
        std::vector<std::string> commands = {"catch syscall write", "run"};
        for (int i = 1; i < c.stops; i++)
            commands.push_back("continue");
        commands.insert(commands.end(), {"delete", "set $sp = 64", "continue"});
        RunTool(dir.path, {"in.exe", "out"}, UnderGdb(commands));
        if (c.twin) {
            Bytes expected = Converted(MzFile().Build());
            expected.resize(c.kept);
            EXPECT_EQ(ReadFile(dir / "out"), expected) << c.name;
            EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out", "twin"})) << c.name;
        } else {
            EXPECT_EQ(ReadFile(dir / "out"), LongOld) << c.name;
            EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out"})) << c.name;
        }
    }
}

// Once the new output has taken its name the run has succeeded: a fatal signal then, held
// at the rename's return, neither ends it nor undoes anything.
TEST(PosixOutput, SignalAfterTheRenameChangesNothing)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    TempDir dir, capture;
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "out", OldOutput);
    int tracer = StartTool(dir.path, {"in.exe", "out"},
                           Strace("inject=rename,renameat,renameat2:delay_exit=1500000"), capture.path);
    WaitUntil([&] { return ReadFile(dir / "out") != OldOutput; }, 500);
    int tool = TracedTool(tracer);
    ASSERT_GT(tool, 0);
    kill(tool, SIGINT);
    RunResult run = FinishTool(tracer, capture.path);
    EXPECT_EQ(run.status, 0) << run.signal << run.err;
    EXPECT_EQ(run.out, Banner + Table(24, 32, 56, 32, 88, 80, 4096));
    EXPECT_EQ(ReadFile(dir / "out"), Converted(MzFile().Build()));
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out"}));
}

// The file-size limit stops the copy with SIGXFSZ: the temporary goes with it.
TEST(PosixOutput, FileSizeLimitRemovesTheTemporary)
{
    MzFile mz;
    mz.codeParas = 0x100;  // 4 kB of code, over the limit of 512 bytes
    TempDir dir;
    WriteFile(dir / "in.exe", mz.Build());
    WriteFile(dir / "out", OldOutput);
    std::string before = Listing(dir.path);
    RunResult run = RunTool(dir.path, {"in.exe", "out"}, Shell("ulimit -f 1"));
    EXPECT_EQ(run.signal, SIGXFSZ) << run.out << run.err;
    EXPECT_EQ(Listing(dir.path), before);
}

// A closed pipe never ends a conversion: one on standard output costs only the table, and
// one as the output fails its write like any other.
TEST(PosixOutput, ClosedPipes)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    {
        // Every write waits, so the reader of the table has gone by then.
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        std::vector<std::string> prefix = {"bash", "-c", "\"$@\" | :; exit ${PIPESTATUS[0]}", "bash"};
        std::vector<std::string> held = Strace("inject=write:delay_enter=100000");
        prefix.insert(prefix.end(), held.begin(), held.end());
        RunResult run = RunTool(dir.path, {"in.exe", "out"}, prefix);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(dir / "out"), Converted(MzFile().Build()));
        EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out"}));
    }
    {
        // A FIFO whose reader goes away while the tool is held before its first write.
        TempDir dir, capture;
        WriteFile(dir / "in.exe", MzFile().Build());
        ASSERT_EQ(mkfifo((dir / "out").c_str(), 0644), 0);
        int reader = open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int tracer = StartTool(dir.path, {"in.exe", "out"}, Strace("inject=write:delay_enter=1000000:when=1"),
                               capture.path);
        // The reader goes once the tool has the FIFO open, however long it takes to start
        // (under an emulator, say); its first write, right after, is held.
        struct stat fifo = Status(dir / "out");
        auto toolHasFifo = [&] {
            std::string fds = "/proc/" + std::to_string(TracedTool(tracer)) + "/fd";
            for (const std::string &fd : ListDir(fds)) {
                struct stat st;
                if (stat((fds + "/" + fd).c_str(), &st) == 0 && st.st_ino == fifo.st_ino &&
                    st.st_dev == fifo.st_dev)
                    return true;
            }
            return false;
        };
        WaitUntil(toolHasFifo);
        close(reader);
        RunResult run = FinishTool(tracer, capture.path);
        EXPECT_EQ(run.out, Banner + Table(24, 32, 56, 32, 88, 80, 4096) +
                               ErrorText("Can't write to output file."))
            << run.err;
        EXPECT_EQ(run.status, 1);
    }
}

}  // namespace
