// What a replacement keeps: the old output's permissions, links, extended attributes and
// name, at the limits of a name's length, over a bind mount and without /proc.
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

// A new output gets what any new file gets: 0666 less the umask, also through a link to a
// name that has no file yet.
TEST(PosixOutput, NewOutputsFollowTheUmask)
{
    for (const char *umask : {"022", "077"}) {
        for (bool throughLink : {false, true}) {
            TempDir dir;
            WriteFile(dir / "in.exe", MzFile().Build());
            if (throughLink) {
                ASSERT_EQ(symlink("target", (dir / "out").c_str()), 0);
            }
            RunResult run = RunTool(dir.path, {"in.exe", "out"}, Shell(std::string("umask ") + umask));
            EXPECT_EQ(run.status, 0) << run.out;
            mode_t expected = 0666 & ~static_cast<mode_t>(std::strtol(umask, nullptr, 8));
            EXPECT_EQ(Mode(dir / (throughLink ? "target" : "out")), expected) << umask << throughLink;
        }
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

// Link targets at the limits of the name buffers, for the sanitizer build to watch: the
// longest target a link can have, and final components of 255 and 256 bytes.
TEST(PosixOutput, LinkTargetsAtTheNameLimits)
{
    struct LimitCase {
        const char *name;
        std::string target;
        bool converts;
    };
    std::string dots;
    for (int i = 0; i < 2046; i++)
        dots += "./";
    const LimitCase cases[] = {
        {"target of 4095 bytes", dots + "abc", true},
        {"final component of 255 bytes", std::string(255, 'n'), true},
        {"final component of 256 bytes", std::string(256, 'n'), false},
    };
    ASSERT_EQ(cases[0].target.size(), 4095u);
    for (const LimitCase &c : cases) {
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        ASSERT_EQ(symlink(c.target.c_str(), (dir / "out").c_str()), 0) << c.name;
        RunResult run = RunTool(dir.path, {"in.exe", "out"});
        if (c.converts) {
            EXPECT_EQ(run.status, 0) << c.name << run.out;
            EXPECT_EQ(ReadFile(dir / "out"), Converted(MzFile().Build())) << c.name;
        } else {
            EXPECT_EQ(run.out, Banner + ErrorText("Can't open output file.")) << c.name;
            EXPECT_EQ(run.status, 1) << c.name;
        }
        EXPECT_EQ(ListDir(dir.path).size(), c.converts ? 3u : 2u) << c.name;
    }
}

// A replaced output keeps what it had: an access-control list, another user's ownership, an
// extended attribute. Where a new file could not carry it, the old one is written in place.
TEST(OtherUsers, ReplacedOutputsKeepTheirAttributes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    ToolForOthers tool;
    if (std::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "needs setfacl (Debian package acl)";
    struct AttrCase {
        const char *name;
        std::string setup;  // a shell command run in the directory, as root
        std::vector<std::string> prefix;
    };
    const AttrCase cases[] = {
        {"an access-control list with a named user and no group access",
         "setfacl -m u:1001:rw,g::- out", {}},
        {"a user attribute", "setfattr -n user.origin -v build-7 out", {}},
        {"no access-control list, in a directory with a default one",
         "setfacl -d -m u:1001:rw .", {}},
        {"another user's file, written through the group, in a directory of that group",
         "chown 0:4242 . out && chmod 0775 . && chmod 0664 out", AsUser(Nobody, NoGroup, "4242")},
    };
    const char *const attrs[] = {"system.posix_acl_access", "user.origin"};
    for (const AttrCase &c : cases) {
        TempDir dir;
        chmod(dir.path.c_str(), 0755);
        WriteFile(dir / "in.exe", MzFile().Build());
        mkdir((dir / "sub").c_str(), 0755);
        WriteFile(dir / "sub/out", OldOutput);
        chmod((dir / "sub/out").c_str(), 0640);
        ASSERT_EQ(std::system(("cd '" + dir / "sub" + "' && " + c.setup).c_str()), 0) << c.name;
        struct stat before = Status(dir / "sub/out");
        std::string values[2];
        for (int i = 0; i < 2; i++)
            values[i] = Attribute(dir / "sub/out", attrs[i]);
        RunResult run = RunTool(dir.path, {"in.exe", "sub/out"}, c.prefix);
        EXPECT_EQ(run.status, 0) << c.name << run.out;
        EXPECT_EQ(ReadFile(dir / "sub/out"), Converted(MzFile().Build())) << c.name;
        struct stat after = Status(dir / "sub/out");
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
        EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(Attribute(dir / "sub/out", attrs[i]), values[i]) << c.name << ": " << attrs[i];
        EXPECT_EQ(ListDir(dir / "sub"), std::vector<std::string>{"out"}) << c.name;
    }
}

// A file mounted over the output's name cannot be renamed over: it is written in place.
TEST(PosixMounts, BindMountedOutputConverts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "out", OldOutput);
    WriteFile(dir / "mounted", OldOutput);
    ASSERT_EQ(mount((dir / "mounted").c_str(), (dir / "out").c_str(), nullptr, MS_BIND, nullptr), 0);
    RunResult run = RunTool(dir.path, {"in.exe", "out"});
    Bytes seen = ReadFile(dir / "out");
    umount2((dir / "out").c_str(), MNT_DETACH);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(seen, Converted(MzFile().Build()));
    EXPECT_EQ(ReadFile(dir / "mounted"), seen);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "mounted", "out"}));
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

// Without /proc (a chroot, a container) an old output in another directory is still
// replaced with all it had: its attributes are read through its own descriptor. Only one
// that may not even be read is written in place then.
TEST(PosixMounts, ReplacedWithoutProc)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    if (std::system("command -v setfattr >/dev/null && command -v unshare >/dev/null") != 0)
        GTEST_SKIP() << "needs setfattr (Debian package attr) and unshare";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reads its options and the memory map from /proc";
#endif
    const std::vector<std::string> noProc = {
        "unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$@\"", "sh"};
    ToolForOthers tool;
    for (bool readable : {true, false}) {
        TempDir dir;
        MakeNobodysOutput(dir, readable ? 0640 : 0200);
        ASSERT_EQ(setxattr((dir / "sub/out").c_str(), "user.origin", "build-7", 7, 0), 0);
        struct stat old = Status(dir / "sub/out");
        std::vector<std::string> prefix = noProc;
        std::vector<std::string> user = AsUser(Nobody, NoGroup);
        prefix.insert(prefix.end(), user.begin(), user.end());
        RunResult run = RunTool(dir.path, {"in.exe", "sub/out"}, prefix);
        EXPECT_EQ(run.status, 0) << readable << run.out << run.err;
        EXPECT_EQ(ReadFile(dir / "sub/out"), Converted(MzFile().Build())) << readable;
        EXPECT_EQ(Status(dir / "sub/out").st_ino == old.st_ino, !readable) << readable;
        EXPECT_EQ(Mode(dir / "sub/out"), readable ? 0640u : 0200u) << readable;
        EXPECT_EQ(Attribute(dir / "sub/out", "user.origin"), "build-7") << readable;
        EXPECT_EQ(ListDir(dir / "sub"), std::vector<std::string>{"out"}) << readable;
    }
}

}  // namespace
