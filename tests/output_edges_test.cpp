// Outputs at the edges of the usual paths: standard error closed over an output written in
// place, two file systems that number their files alike, an attribute with no value, and an
// unprivileged user's own file in a directory such as /tmp.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "posix_support.h"

namespace {

// The input's header promises 4 kB of code and the file ends after 2000 bytes: found after
// the output is opened, before a byte of it is written.
MzFile CutShortInTheCode()
{
    MzFile mz;
    mz.codeParas = 0x100;
    mz.fileLen = 32 + 2000;
    return mz;
}

// With standard error closed by the caller, the output must not take its number and
// receive the line that explains the failure. The output is opened after the input, so it
// could only take descriptor 2 when the input takes a lower one, closed as well.
TEST(PosixOutput, ClosedStandardErrorMissesTheOutput)
{
    const std::string table = Table(24, 4096, 4120, 32, 4152, 80, 4096);
    const std::string readF = ErrorText("Can't read input file.");
    struct ClosedCase {
        const char *closed;  // shell redirections
        std::string out;     // standard output
    };
    const ClosedCase cases[] = {
        {"2>&-", Banner + table + readF},
        {"0<&- 2>&-", Banner + table + readF},
        {"1>&- 2>&-", ""},
    };
    for (const ClosedCase &c : cases) {
        TempDir dir;
        WriteFile(dir / "in.exe", CutShortInTheCode().Build());
        WriteFile(dir / "out", OldOutput);
        ASSERT_EQ(link((dir / "out").c_str(), (dir / "twin").c_str()), 0);  // written in place
        std::string before = Listing(dir.path);
        RunResult run = RunTool(dir.path, {"in.exe", "out"}, Shell(std::string("exec ") + c.closed));
        EXPECT_EQ(run.status, 1) << c.closed;
        EXPECT_EQ(run.out, c.out) << c.closed;
        EXPECT_EQ(run.err, "") << c.closed;
        EXPECT_EQ(Listing(dir.path), before) << c.closed;
    }
}

// A file system mounted for as long as the test runs.
struct Tmpfs {
    std::string path;
    explicit Tmpfs(const std::string &where) : path(where)
    {
        mkdir(path.c_str(), 0755);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~Tmpfs()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    bool mounted;
};

// The input and an old output on two file systems, with one inode number: two files, not
// one, so the conversion goes on.
TEST(PosixMounts, SameInodeNumberOnTwoFileSystems)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    TempDir dir;
    Tmpfs a(dir / "a"), b(dir / "b");
    ASSERT_TRUE(a.mounted && b.mounted);
    const Bytes input = MzFile().Build();
    WriteFile(dir / "a/in.exe", input);
    WriteFile(dir / "b/out", OldOutput);
    // A fresh tmpfs numbers its files from 2 on; where the numbers are shared by all of
    // them, the later file is made again until they meet, or never.
    for (int tries = 0; tries < 100; tries++) {
        ino_t in = Status(dir / "a/in.exe").st_ino, out = Status(dir / "b/out").st_ino;
        if (in == out)
            break;
        std::string later = in < out ? dir / "a/in.exe" : dir / "b/out";
        unlink(later.c_str());
        WriteFile(later, in < out ? input : OldOutput);
    }
    if (Status(dir / "a/in.exe").st_ino != Status(dir / "b/out").st_ino)
        GTEST_SKIP() << "this kernel gives tmpfs files no inode numbers of their own";
    ASSERT_NE(Status(dir / "a/in.exe").st_dev, Status(dir / "b/out").st_dev);
    RunResult run = RunTool(dir.path, {"a/in.exe", "b/out"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Banner + std::string(MzFileTable));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(HexDump(ReadFile(dir / "b/out")), MzFileOutput);
    EXPECT_EQ(ReadFile(dir / "a/in.exe"), input);
}

// An extended attribute whose value is empty is an attribute like any other: the
// replacement gets it.
TEST(PosixOutput, EmptyAttributeIsCarried)
{
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "out", OldOutput);
    chmod((dir / "out").c_str(), 0640);
    if (setxattr((dir / "out").c_str(), "user.empty", "", 0, 0) != 0 && errno == ENOTSUP)
        GTEST_SKIP() << "the test directory's file system keeps no user attributes: " << dir.path;
    ASSERT_EQ(getxattr((dir / "out").c_str(), "user.empty", nullptr, 0), 0);
    ino_t inode = Status(dir / "out").st_ino;
    RunResult run = RunTool(dir.path, {"in.exe", "out"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(HexDump(ReadFile(dir / "out")), MzFileOutput);
    EXPECT_NE(Status(dir / "out").st_ino, inode);  // replaced, not written in place
    EXPECT_EQ(Mode(dir / "out"), 0640u);
    EXPECT_EQ(getxattr((dir / "out").c_str(), "user.empty", nullptr, 0), 0);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out"}));
}

// In a directory such as /tmp (sticky, anyone may write), an unprivileged user's own old
// output is theirs to replace: a new file takes its name.
TEST(OtherUsers, OwnOutputInTmpIsReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    ToolForOthers tool;
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    WriteFile(dir / "in.exe", MzFile().Build());
    mkdir((dir / "tmp").c_str(), 0);
    chmod((dir / "tmp").c_str(), 01777);
    WriteFile(dir / "tmp/out", OldOutput);
    chown((dir / "tmp/out").c_str(), Nobody, NoGroup);
    chmod((dir / "tmp/out").c_str(), 0644);
    ino_t inode = Status(dir / "tmp/out").st_ino;
    RunResult run = RunTool(dir.path, {"in.exe", "tmp/out"}, AsUser(Nobody, NoGroup));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Banner + std::string(MzFileTable));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(HexDump(ReadFile(dir / "tmp/out")), MzFileOutput);
    struct stat now = Status(dir / "tmp/out");
    EXPECT_NE(now.st_ino, inode);
    EXPECT_EQ(now.st_uid, Nobody);
    EXPECT_EQ(now.st_mode & 07777, 0644u);
    EXPECT_EQ(ListDir(dir / "tmp"), std::vector<std::string>{"out"});
}

}  // namespace
