// Host files: DOS names on this host, and inputs and outputs that are not plain files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/hostfile.h"
#include "posix_support.h"

namespace {

// stat follows symbolic links; a missing path counts as not regular.
bool IsRegular(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Backslashes become slashes, and one final dot is dropped from the whole name, but "." and ".."
// stay as they are. A dot before a separator, as in "a.\\b", is kept.
TEST(HostName, DosNamesBecomeHostNames)
{
    const char *const cases[][2] = {
        {"prog.exe", "prog.exe"},
        {"prog.", "prog"},
        {"prog..", "prog."},
        {".", "."},
        {"..", ".."},
        {"dir\\.", "dir/."},
        {"dir\\..", "dir/.."},
        {"c:\\dir.x\\prog.", "c:/dir.x/prog"},
        {"/abs/path.", "/abs/path"},
        {"a.\\b", "a./b"},
        {"", ""},
        {"\\", "/"},
    };
    for (const auto &c : cases) {
        char host[NameSize];
        HostName(c[0], host);
        EXPECT_STREQ(host, c[1]) << c[0];
    }
}

// Every case leaves the directory as it was, but for the names listed.
struct FaultCase {
    const char *name;
    void (*prepare)(const TempDir &);
    std::vector<std::string> args;
    const char *error;
    std::string why;  // the line on standard error
    std::vector<std::string> after;
    std::vector<std::string> prefix = {};  // programs that run the tool with a fault; "{dir}" is its directory
};
// Runs each case in a fresh directory and expects status 1, the banner with the error text, the
// given listing, and an input left byte for byte as it was.
void RunFaultCases(const std::vector<FaultCase> &cases)
{
    for (const FaultCase &c : cases) {
        TempDir dir;
        // Under qemu-user (tests/cross.sh) the tool's status calls reach the system as
        // calls of qemu's own choosing, which these faults do not name.
        if (!c.prefix.empty() && (!HaveStrace() || std::getenv("EXE2ZORM_EMULATED") != nullptr))
            continue;
        c.prepare(dir);
        // The input is read beforehand only when it is a regular file; a directory or FIFO has no
        // bytes to compare.
        Bytes input = IsRegular(dir / "in.x") ? ReadFile(dir / "in.x") : Bytes();
        std::vector<std::string> prefix = c.prefix;
        for (std::string &word : prefix)
            if (word.rfind("{dir}", 0) == 0)
                word = dir.path + word.substr(5);
        RunResult run = RunTool(dir.path, c.args, prefix);
        EXPECT_EQ(run.out, Banner + ErrorText(c.error)) << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_PRED2(ErrIs, run.err, c.why) << c.name;
        EXPECT_EQ(ListDir(dir.path), c.after) << c.name;
        if (IsRegular(dir / "in.x")) {
            EXPECT_EQ(ReadFile(dir / "in.x"), input) << c.name;
        }
    }
}

TEST(HostFiles, UnusableInputsAndOutputs)
{
    RunFaultCases({
        {"input is a directory", [](const TempDir &d) { mkdir((d / "in.x").c_str(), 0755); },
         {"in.x", "out"}, "Can't open input file.", WhyLine("in.x", "a directory"), {"in.x"}},
        {"input is empty", [](const TempDir &d) { WriteFile(d / "in.x", {}); }, {"in.x", "out"},
         "Can't read input file.", WhyLine("in.x", "the file has 0 bytes; an MZ header needs 28"),
         {"in.x"}},
        {"output is a directory",
         [](const TempDir &d) {
             WriteFile(d / "in.x", MzFile().Build());
             mkdir((d / "out").c_str(), 0755);
         },
         {"in.x", "out"}, "Can't open output file.", WhyLine("out", PosixReason("a directory")),
         {"in.x", "out"}},
        {"output directory missing",
         [](const TempDir &d) { WriteFile(d / "in.x", MzFile().Build()); }, {"in.x", "none/out"},
         "Can't open output file.",
         WhyLine("none/out", PosixReason("following its path: " + SystemText(ENOENT))), {"in.x"}},
    });
}

// What only POSIX hosts have: FIFOs, devices, and names that differ only in case.
TEST(PosixHost, SpecialFiles)
{
    // On these hosts a FIFO, a device or a socket can stand where a file is named, and names can
    // differ only in case.
    RunFaultCases({
        {"input is a FIFO without a writer",
         [](const TempDir &d) { ASSERT_EQ(mkfifo((d / "in.x").c_str(), 0644), 0); },
         {"in.x", "out"}, "Can't seek in file.",
         WhyLine("in.x", "cannot position it at byte 0: " + SystemText(ESPIPE)), {"in.x"}},
        {"input is /dev/zero", [](const TempDir &) {}, {"/dev/zero.", "out"},
         "Input file is not a DOS EXE-file.",
         WhyLine("/dev/zero", "it begins with the bytes 00 00, not \"MZ\""), {}},
        // Reading at byte 0 of /proc/self/mem reads address 0 of the tool itself: EIO.
        {"input cannot be read", [](const TempDir &) {}, {"/proc/self/mem.", "out"},
         "Can't read input file.",
         WhyLine("/proc/self/mem", "cannot read it at byte 0: " + SystemText(EIO)), {}},
        {"output is a FIFO without a reader",
         [](const TempDir &d) {
             WriteFile(d / "in.x", MzFile().Build());
             ASSERT_EQ(mkfifo((d / "out").c_str(), 0644), 0);
         },
         {"in.x", "out"}, "Can't open output file.", WhyLine("out", "a FIFO that no program reads"),
         {"in.x", "out"}},
        {"output is a socket",
         [](const TempDir &d) {
             WriteFile(d / "in.x", MzFile().Build());
             // Binding the socket creates a socket file at out, which stays after close.
             int sock = socket(AF_UNIX, SOCK_STREAM, 0);
             // The zeroed address leaves a terminating NUL after the copied path, which ASSERT_LT
             // has shown to fit.
             struct sockaddr_un addr {};
             addr.sun_family = AF_UNIX;
             std::string path = d / "out";
             ASSERT_LT(path.size(), sizeof addr.sun_path);
             std::copy(path.begin(), path.end(), addr.sun_path);
             ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
             close(sock);
         },
         {"in.x", "out"}, "Can't open output file.", WhyLine("out", "a socket"), {"in.x", "out"}},
        // Named through /proc: what stands behind the link is refused as by its own name,
        // and a descriptor that is closed leads nowhere.
        {"output is a directory named through /proc",
         [](const TempDir &d) { WriteFile(d / "in.x", MzFile().Build()); }, {"in.x", "/proc/self/cwd"},
         "Can't open output file.", WhyLine("/proc/self/cwd", "a directory"), {"in.x"}},
        {"output is a socket named through /proc",
         [](const TempDir &d) {
             WriteFile(d / "in.x", MzFile().Build());
             // A socket the tool inherits as descriptor 57, left open for good.
             int pair[2];
             ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
             // dup2 clears the close-on-exec flag on 57, so the tool inherits it as an open
             // socket.
             ASSERT_EQ(dup2(pair[0], 57), 57);
             close(pair[0]);
             close(pair[1]);
         },
         {"in.x", "/proc/self/fd/57"}, "Can't open output file.", WhyLine("/proc/self/fd/57", "a socket"),
         {"in.x"}},
        {"output is a closed descriptor named through /proc",
         [](const TempDir &d) { WriteFile(d / "in.x", MzFile().Build()); }, {"in.x", "/proc/self/fd/99"},
         "Can't open output file.",
         WhyLine("/proc/self/fd/99", "following its path: " + SystemText(ENOENT)), {"in.x"}},
        {"output named by nothing", [](const TempDir &d) { WriteFile(d / "in.x", MzFile().Build()); },
         {"in.x", ""}, "Can't open output file.", "exe2zorm: : an empty name\n", {"in.x"}},
        {"output named as a directory",
         [](const TempDir &d) {
             WriteFile(d / "in.x", MzFile().Build());
             mkdir((d / "sub").c_str(), 0755);
         },
         {"in.x", "sub/"}, "Can't open output file.", WhyLine("sub/", "a directory"), {"in.x", "sub"}},
        {"the output's directory cannot be looked at",
         [](const TempDir &d) {
             WriteFile(d / "in.x", MzFile().Build());
             mkdir((d / "sub").c_str(), 0755);
             WriteFile(d / "sub/out", MzFile().Build());
         },
         {"in.x", "sub/out"}, "Can't open output file.",
         WhyLine("sub/out", "looking at the directory that holds it: " + SystemText(EIO)), {"in.x", "sub"},
         // Its status comes with its flags, in the second statx on it (the first looks at out).
         Strace("inject=statx:error=EIO:when=2", "{dir}/sub")},
        {"the input cannot be looked at", [](const TempDir &d) { WriteFile(d / "in.x", MzFile().Build()); },
         {"in.x", "out"}, "Can't open input file.", WhyLine("in.x", "cannot open it: " + SystemText(EIO)),
         {"in.x"}, Strace("inject=?newfstatat,?fstatat64,?fstat,?fstat64:error=EIO", "{dir}/in.x")},
        {"output links into a missing directory",
         [](const TempDir &d) {
             WriteFile(d / "in.x", MzFile().Build());
             ASSERT_EQ(symlink("none/x", (d / "out").c_str()), 0);
         },
         {"in.x", "out"}, "Can't open output file.",
         WhyLine("out", "following its path: " + SystemText(ENOENT)), {"in.x", "out"}},
        {"the input's directory part is taken as typed",
         [](const TempDir &d) {
             mkdir((d / "sub").c_str(), 0755);
             WriteFile(d / "sub/prog.exe", MzFile().Build());
         },
         {"SUB/prog", "out"}, "Can't open input file.",
         WhyLine("SUB/prog.EXE", "cannot open it: " + SystemText(ENOENT)), {"sub"}},
        {"two names differ from the input only in case",
         [](const TempDir &d) {
             WriteFile(d / "prog.exe", MzFile().Build());
             WriteFile(d / "PROG.EXE", MzFile().Build());
         },
         {"Prog.exe", "out"}, "Can't open input file.",
         WhyLine("Prog.exe", "2 names in its directory match it when case is ignored"),
         {"PROG.EXE", "prog.exe"}},
    });
}

// Permissions do not hold for root, who may read and write anything.
TEST(PosixHost, PermissionsAreRespected)
{
    // Root bypasses permission bits, so none of the refusals below would happen.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not apply to root";
    TempDir dir;
    WriteFile(dir / "secret.exe", MzFile().Build());
    chmod((dir / "secret.exe").c_str(), 0);
    RunResult run = RunTool(dir.path, {"secret.exe", "out"});
    EXPECT_EQ(run.out, Banner + ErrorText("Can't open input file."));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, WhyLine("secret.exe", "cannot open it: " + SystemText(EACCES)));
    EXPECT_FALSE(Exists(dir / "out"));

    WriteFile(dir / "in.exe", MzFile().Build());
    mkdir((dir / "locked").c_str(), 0555);
    run = RunTool(dir.path, {"in.exe", "locked/out"});
    EXPECT_EQ(run.out, Banner + ErrorText("Can't open output file."));
    EXPECT_EQ(run.status, 1);
    // The output is first written to a temporary file beside it, so a read-only directory fails at
    // that step and stays empty.
    EXPECT_EQ(run.err, WhyLine("locked/out", "cannot create the temporary beside it: " + SystemText(EACCES)));
    EXPECT_TRUE(ListDir(dir / "locked").empty());

    // An old output that may not be written is refused, never replaced.
    const Bytes old = {'o', 'l', 'd'};
    WriteFile(dir / "readonly", old);
    chmod((dir / "readonly").c_str(), 0444);
    run = RunTool(dir.path, {"in.exe", "readonly"});
    EXPECT_EQ(run.out, Banner + ErrorText("Can't open output file."));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, WhyLine("readonly", "a file you may not write"));
    EXPECT_EQ(ReadFile(dir / "readonly"), old);

    // Where no new file may be made, a writable old output is written in place.
    mkdir((dir / "fixed").c_str(), 0755);
    WriteFile(dir / "fixed/out", old);
    chmod((dir / "fixed").c_str(), 0555);
    run = RunTool(dir.path, {"in.exe", "fixed/out"});
    EXPECT_EQ(run.status, 0) << run.out;
    // 24 header bytes, 32 of code and 32 of data, with no temporary left beside it.
    EXPECT_EQ(ReadFile(dir / "fixed/out").size(), 24u + 32 + 32);
    EXPECT_EQ(ListDir(dir / "fixed"), std::vector<std::string>{"out"});
}

// Finishing the output is checked: a full disk is never reported as success.
TEST(PosixHost, FullDiskIsAnError)
{
    // Output small enough to sit in the stream's buffer until closing, and larger than it.
    for (long codeParas : {2L, 0xFFFL}) {
        MzFile mz;
        mz.codeParas = codeParas;
        long code = codeParas * 16;
        TempDir dir;
        WriteFile(dir / "in.exe", mz.Build());
        RunResult run = RunTool(dir.path, {"in.exe", "/dev/full"});
        // The layout table is printed before the write fails, so it comes ahead of the error.
        EXPECT_EQ(run.out, Banner + Table(24, code, 24 + code, 32, 56 + code, 80, 4096) +
                               ErrorText("Can't write to output file."))
            << codeParas;
        EXPECT_EQ(run.status, 1) << codeParas;
        // Every write to /dev/full fails with ENOSPC, whether it happens at the first write or
        // only at closing.
        EXPECT_EQ(run.err, WhyLine("/dev/full", "writing it: " + SystemText(ENOSPC))) << codeParas;
    }
}

// Files that a 32-bit host without 64-bit offsets and times cannot even look at: each is
// handled exactly as on a 64-bit host.
TEST(PosixHost, LargeFilesAndLateDates)
{
    // 2208988800 seconds is past 2^31 - 1 = 2147483647, the largest signed 32-bit time.
    const timespec in2040[2] = {{2208988800, 0}, {2208988800, 0}};  // 2040-01-01
    // UTIME_OMIT leaves the modification time alone, so only the access time lands in 2040.
    const timespec readIn2040[2] = {{2208988800, 0}, {UTIME_OMIT, 0}};
    // 3 << 30 = 3221225472 bytes, past 2^31 - 1, the largest signed 32-bit offset.
    const off_t threeGiB = 3LL << 30;
    struct Row {
        const char *name;
        bool rejected;
        void (*prepare)(const TempDir &, const timespec *, const timespec *, off_t);
    };
    const Row rows[] = {
        {"input dated 2040", false,
         [](const TempDir &d, const timespec *t, const timespec *, off_t) {
             utimensat(AT_FDCWD, (d / "in.exe").c_str(), t, 0);
         }},
        {"sparse input of 3 GiB", false,
         [](const TempDir &d, const timespec *, const timespec *, off_t size) {
             // truncate grows the file sparsely to 3 GiB without writing the bytes.
             ASSERT_EQ(truncate((d / "in.exe").c_str(), size), 0);
         }},
        {"old output last read in 2040", false,
         [](const TempDir &d, const timespec *, const timespec *t, off_t) {
             WriteFile(d / "out", {'o', 'l', 'd'});
             utimensat(AT_FDCWD, (d / "out").c_str(), t, 0);
         }},
        {"old output dated 2040, rejected input", true,
         [](const TempDir &d, const timespec *t, const timespec *, off_t) {
             WriteFile(d / "out", {'o', 'l', 'd'});
             utimensat(AT_FDCWD, (d / "out").c_str(), t, 0);
         }},
        {"sparse old output of 3 GiB", false,
         [](const TempDir &d, const timespec *, const timespec *, off_t size) {
             WriteFile(d / "out", {'o', 'l', 'd'});
             ASSERT_EQ(truncate((d / "out").c_str(), size), 0);
         }},
    };
    // The output of a plain run, which every accepted row must match byte for byte.
    Bytes expected;
    {
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        ASSERT_EQ(RunTool(dir.path, {"in.exe", "out"}).status, 0);
        expected = ReadFile(dir / "out");
    }
    for (const Row &r : rows) {
        TempDir dir;
        MzFile mz;
        if (r.rejected)
            mz.signature = "ZM";
        WriteFile(dir / "in.exe", mz.Build());
        r.prepare(dir, in2040, readIn2040, threeGiB);
        struct stat old {};
        // Records whether an old output existed and which inode it had.
        bool hadOutput = stat((dir / "out").c_str(), &old) == 0;
        std::string before = r.rejected ? Listing(dir.path) : "";  // no 3 GiB to read there
        RunResult run = RunTool(dir.path, {"in.exe", "out"});
        if (r.rejected) {
            EXPECT_EQ(run.out, Banner + ErrorText("Input file is not a DOS EXE-file.")) << r.name;
            EXPECT_EQ(run.err, WhyLine("in.exe", "it begins with the bytes 5A 4D, not \"MZ\""))
                << r.name;
            EXPECT_EQ(Listing(dir.path), before) << r.name;
            continue;
        }
        EXPECT_EQ(run.status, 0) << r.name << run.out;
        EXPECT_EQ(ReadFile(dir / "out"), expected) << r.name;
        struct stat now {};
        stat((dir / "out").c_str(), &now);
        if (hadOutput) {
            // A new inode shows the old output was replaced by a new file, even when it was 3 GiB
            // or dated 2040.
            EXPECT_NE(now.st_ino, old.st_ino) << r.name << ": replaced, not written in place";
        }
    }
}

}  // namespace
