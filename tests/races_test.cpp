// Conversions at the same moment, and names that change under the tool: a file seen with
// no name left, conversions into one output, an output swapped before it is opened.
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

// Conversions into one output: the name is looked at as another conversion's file takes it,
// and the old file is reported with no name left. That is examined again, as a file replaced
// meanwhile is, and replaced; it is not taken for a file with several names. gdb does the
// rename and shows the count at the return of the first look.
TEST(PosixOutput, OutputSeenWithNoName)
{
    if (!HaveGdb())
        GTEST_SKIP() << "needs gdb (Debian package gdb)";
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "out", OldOutput);
    WriteFile(dir / "other", OldOutput);
    ino_t other = Status(dir / "other").st_ino;
    // struct statx holds the count of names at byte 16; the buffer is the fifth argument.
    RunResult run = RunTool(dir.path, {"in.exe", "out"},
                            UnderGdb({"catch syscall statx", "run", "continue", "shell mv -f other out",
                                      "set *(unsigned int *)($r8 + 16) = 0", "delete", "continue"}));
    // gdb's own words may come first, where the library has its sources' lines.
    EXPECT_EQ(run.err.find("exe2zorm:"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "out"), Converted(MzFile().Build()));
    EXPECT_NE(Status(dir / "out").st_ino, other) << "written in place";
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out"}));
}

// A file that shows no name however often it is examined leads nowhere a name does: writing
// it in place would leave the new output where no one finds it, with status 0. After the
// few examinations the output is refused, with its reason, and the old file is untouched.
// gdb shows every regular file's count of names as 0 (struct statx: the count at byte 16,
// the mode at byte 28).
TEST(PosixOutput, OutputThatNeverShowsAName)
{
    if (!HaveGdb())
        GTEST_SKIP() << "needs gdb (Debian package gdb)";
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "out", OldOutput);
    std::ofstream(dir / "nameless.gdb") << "catch syscall statx\n"
                                            "commands\n"
                                            "silent\n"
                                            "if $rax == 0 && (*(unsigned short *)($r8 + 28) & 0170000) == 0100000\n"
                                            "set *(unsigned int *)($r8 + 16) = 0\n"
                                            "end\n"
                                            "continue\n"
                                            "end\n";
    RunResult run = RunTool(dir.path, {"in.exe", "out"}, UnderGdb({"source " + dir / "nameless.gdb", "run"}));
    EXPECT_NE(run.err.find(WhyLine("out", "another file took its name while it was examined")), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dir / "out"), OldOutput);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "nameless.gdb", "out"}));
}

// Eight conversions into one directory at the same moment, as make -j runs them: each has a
// temporary of its own, and all succeed.
TEST(PosixOutput, ConversionsAtTheSameMoment)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    TempDir dir;
    std::vector<Bytes> inputs;
    for (int i = 0; i < 8; i++) {
        MzFile mz;
        mz.codeParas = 2 + i;
        inputs.push_back(mz.Build());
        WriteFile(dir / ("in" + std::to_string(i) + ".exe"), inputs.back());
    }
    std::vector<TempDir> captures(8);
    std::vector<int> tracers;
    for (int i = 0; i < 8; i++)
        tracers.push_back(StartTool(dir.path, {"in" + std::to_string(i) + ".exe", "out" + std::to_string(i)},
                                    Strace("inject=write:delay_enter=1000000:when=1"), captures[i].path));
    // Held in their first write, every one of them has its temporary.
    int temps = 0;
    WaitUntil([&] {
        temps = 0;
        for (const std::string &name : ListDir(dir.path))
            temps += name.rfind(TempPrefix, 0) == 0 ? 1 : 0;
        return temps == 8;
    }, 500);
    EXPECT_EQ(temps, 8);
    for (int i = 0; i < 8; i++) {
        RunResult run = FinishTool(tracers[i], captures[i].path);
        EXPECT_EQ(run.status, 0) << i << run.out << run.err;
        EXPECT_EQ(ReadFile(dir / ("out" + std::to_string(i))), Converted(inputs[i])) << i;
    }
    EXPECT_EQ(ListDir(dir.path).size(), 16u);
}

// An output to be written in place (here, through a second name) whose name another file
// takes between its examination and its opening, by a plant or a swapped descriptor behind a
// link of /proc: the file opened is not the file examined, and the output is refused before
// a byte of either changes.
TEST(PosixOutput, OutputSwappedBeforeItIsOpened)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    // On overlayfs over two file systems, opening a file to write copies it up under another
    // identity: that is accepted only where the copy has what the file examined had, which
    // a file swapped in has not. Its layers are mounted where root may.
    for (bool overlay : {false, true}) {
        if (overlay && geteuid() != 0)
            continue;
        TempDir dir, capture;
        WriteFile(dir / "in.exe", MzFile().Build());
        std::string at = dir.path;  // where the files are made
        std::string top = dir.path;  // where the tool finds them
        std::string out = overlay ? "merged/d/out" : "d/out";  // as the tool is given it
        if (overlay) {
            for (const char *sub : {"lower", "upper", "merged"})
                mkdir((dir / sub).c_str(), 0755);
            ASSERT_EQ(mount("tmpfs", (dir / "lower").c_str(), "tmpfs", 0, "mode=0755"), 0);
            ASSERT_EQ(mount("tmpfs", (dir / "upper").c_str(), "tmpfs", 0, "mode=0755"), 0);
            mkdir((dir / "upper/up").c_str(), 0755);
            mkdir((dir / "upper/work").c_str(), 0755);
            at = dir / "lower";
            top = dir / "merged";
        }
        mkdir((at + "/d").c_str(), 0755);
        WriteFile(at + "/d/out", OldOutput);
        link((at + "/d/out").c_str(), (at + "/d/twin").c_str());
        const Bytes victim(300, 'v');
        WriteFile(at + "/d/victim", victim);
        link((at + "/d/victim").c_str(), (at + "/d/victim-seen").c_str());
        if (overlay) {
            WriteFile(at + "/d/kept", OldOutput);
            link((at + "/d/kept").c_str(), (at + "/d/kept-twin").c_str());
            std::string options = "lowerdir=" + dir / "lower" + ",upperdir=" + dir / "upper/up" +
                                  ",workdir=" + dir / "upper/work";
            if (mount("overlay", top.c_str(), "overlay", 0, options.c_str()) != 0) {
                umount2((dir / "lower").c_str(), MNT_DETACH);
                umount2((dir / "upper").c_str(), MNT_DETACH);
                std::cout << "overlayfs skipped: it cannot be mounted here\n";
                continue;
            }
            // Copied up without a swap, the file examined is written.
            RunResult run = RunTool(dir.path, {"in.exe", top + "/d/kept"});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(ReadFile(top + "/d/kept"), Converted(MzFile().Build()));
            // Both files in the upper layer already, where nothing is copied up: a copy of the
            // output with its owner, group, mode, size and time of modification, swapped in
            // while the open is held, is refused all the same.
            mkdir((top + "/u").c_str(), 0755);
            WriteFile(top + "/u/out", OldOutput);
            link((top + "/u/out").c_str(), (top + "/u/twin").c_str());
            WriteFile(top + "/u/copy", OldOutput);
            link((top + "/u/copy").c_str(), (top + "/u/copy-seen").c_str());
            struct stat original = Status(top + "/u/out");
            const struct timespec times[2] = {original.st_atim, original.st_mtim};
            utimensat(AT_FDCWD, (top + "/u/copy").c_str(), times, 0);
            struct stat upperDir = Status(top + "/u");
            TempDir upperCapture;
            int upperTracer = StartTool(dir.path, {"in.exe", top + "/u/out"},
                                        Strace("inject=openat:delay_enter=2000000:when=1", "out"),
                                        upperCapture.path);
            EXPECT_TRUE(WaitUntil([&] {
                int tool = TracedTool(upperTracer);
                return tool > 0 && Holds(tool, upperDir) && StoppedIn(tool) == SYS_openat;
            })) << "overlayfs, upper layer: the open was never held";
            ASSERT_EQ(rename((top + "/u/copy").c_str(), (top + "/u/out").c_str()), 0);
            run = FinishTool(upperTracer, upperCapture.path);
            EXPECT_EQ(run.err, "exe2zorm: " + top + "/u/out: another file took its name while it was examined\n");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(ReadFile(top + "/u/copy-seen"), OldOutput);
            EXPECT_EQ(ReadFile(top + "/u/twin"), OldOutput);
        }
        std::string label = overlay ? "overlayfs" : "one file system";
        struct stat held = Status(top + "/d");
        // The in-place open of the output is held; meanwhile the victim takes its name.
        int tracer = StartTool(dir.path, {"in.exe", out},
                               Strace("inject=openat:delay_enter=2000000:when=1", "out"), capture.path);
        bool caught = WaitUntil([&] {
            int tool = TracedTool(tracer);
            return tool > 0 && Holds(tool, held) && StoppedIn(tool) == SYS_openat;
        });
        EXPECT_TRUE(caught) << label << ": the open was never held";
        ASSERT_EQ(rename((top + "/d/victim").c_str(), (top + "/d/out").c_str()), 0);
        RunResult run = FinishTool(tracer, capture.path);
        EXPECT_EQ(run.out, Banner + ErrorText("Can't open output file.")) << label << run.err;
        EXPECT_EQ(run.err, "exe2zorm: " + out + ": another file took its name while it was examined\n")
            << label;
        EXPECT_EQ(run.status, 1) << label;
        EXPECT_EQ(ReadFile(top + "/d/out"), victim) << label;
        if (!overlay) {
            EXPECT_EQ(ReadFile(top + "/d/victim-seen"), victim) << label;
        }
        EXPECT_EQ(ReadFile(top + "/d/twin"), OldOutput) << label;
        if (overlay) {
            umount2(top.c_str(), MNT_DETACH);
            umount2((dir / "lower").c_str(), MNT_DETACH);
            umount2((dir / "upper").c_str(), MNT_DETACH);
        }
    }
}

// Two conversions into one output: one is held while its temporary is made ready, and the
// other replaces the old output meanwhile. The first examines the new file in its place,
// and the last rename wins, whole.
TEST(PosixOutput, ConversionsIntoOneOutput)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    TempDir dir, capture;
    MzFile other;
    other.codeParas = 3;
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "other.exe", other.Build());
    WriteFile(dir / "out", OldOutput);
    chmod((dir / "out").c_str(), 0640);
    int tracer = StartTool(dir.path, {"in.exe", "out"}, Strace("inject=fchmod:delay_exit=1000000:when=1"),
                           capture.path);
    EXPECT_TRUE(TempAppears(dir.path)) << "the first conversion never made its temporary";
    RunResult second = RunTool(dir.path, {"other.exe", "out"});
    EXPECT_EQ(second.status, 0) << second.err;
    RunResult first = FinishTool(tracer, capture.path);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(ReadFile(dir / "out"), Converted(MzFile().Build()));
    EXPECT_EQ(Mode(dir / "out"), 0640u);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "other.exe", "out"}));
}

}  // namespace
