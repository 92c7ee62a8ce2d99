// Other users and shared directories: the rules for sticky and shared directories, links
// that another user plants before or during the run, set-ID bits, and a temporary that
// nobody else can write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// In a sticky directory an unprivileged user replaces their own file, and writes another
// user's file, which they may write but not rename over, in place.
TEST(OtherUsers, StickyDirectoryRules)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    ToolForOthers tool;
    for (uid_t owner : {Nobody, uid_t(0)}) {
        TempDir dir;
        chmod(dir.path.c_str(), 0755);
        WriteFile(dir / "in.exe", MzFile().Build());
        mkdir((dir / "shared").c_str(), 0);
        chown((dir / "shared").c_str(), 0, NoGroup);
        chmod((dir / "shared").c_str(), 01770);
        WriteFile(dir / "shared/out", OldOutput);
        chown((dir / "shared/out").c_str(), owner, NoGroup);
        chmod((dir / "shared/out").c_str(), 0666);
        ino_t inode = Status(dir / "shared/out").st_ino;
        RunResult run = RunTool(dir.path, {"in.exe", "shared/out"}, AsUser(Nobody, NoGroup));
        EXPECT_EQ(run.status, 0) << owner << run.out;
        EXPECT_EQ(ReadFile(dir / "shared/out"), Converted(MzFile().Build())) << owner;
        EXPECT_EQ(Status(dir / "shared/out").st_ino == inode, owner != Nobody) << owner;
        EXPECT_EQ(Status(dir / "shared/out").st_uid, owner);
        EXPECT_EQ(ListDir(dir / "shared"), std::vector<std::string>{"out"}) << owner;
    }
}

// A user's own directory that their group may write (umask 002) stays theirs where the
// group is their private group: their link at the output's name there leads where it
// points, as in a directory of mode 0755. A group that anyone else may be in, as the user
// and group files say, is others: in alice's team directory bob may rename alice's link
// notes -> ../dist/prog to the output's name, which then leads only beside it. So is a
// group the files do not know, a directory that all may write, and root's such directory;
// and alice's directory whose access-control list names bob, whatever its group.
// The tool runs with user and group files of the test's own, mounted over /etc's.
TEST(OtherUsers, OwnGroupWritableDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    if (std::system("command -v unshare >/dev/null") != 0)
        GTEST_SKIP() << "needs unshare";
    const uid_t alice = 3101, bob = 3102;
    const std::string users = "root:x:0:0::/root:/bin/sh\n"
                              "_apt:x:42:65534::/nonexistent:/bin/false\n"
                              "nobody:x:65534:65534::/nonexistent:/bin/false\n"
                              "alice:x:3101:3101::/nonexistent:/bin/sh\n"
                              "bob:x:3102:3102::/nonexistent:/bin/sh\n"
                              "carol:x:3103:3120::/nonexistent:/bin/sh\n";
    const std::string groups = "root:x:0:\nnogroup:x:65534:\nalice:x:3101:\nbob:x:3102:\n"
                               "team:x:3110:alice,bob\nsolo:x:3111:alice\ncarols:x:3120:alice\n";
    struct GroupCase {
        const char *name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool renamedByBob;  // the link was notes, bob gave it the output's name
        bool followed;
        bool bobInAccessList = false;  // setfacl -m u:bob:rwx on the directory
    };
    const GroupCase cases[] = {
        {"alice's private group", alice, 3101, 02775, false, true},
        {"a group that lists alice alone", alice, 3111, 02775, false, true},
        {"alice's team, with bob in it", alice, 3110, 02775, true, false},
        // With an access-control list the group bits are its mask: bob may write too.
        {"alice's private group, and bob named in its access list", alice, 3101, 02775, true, false, true},
        {"a group that lists alice alone but is carol's own", alice, 3120, 02775, false, false},
        {"a group the files do not know", alice, 3199, 02775, false, false},
        {"alice's private group, and all may write it", alice, 3101, 0777, false, false},
        {"nobody's nogroup, _apt's own group too", Nobody, NoGroup, 02775, false, false},
        {"root's directory", 0, 0, 02775, false, false},
    };
    ToolForOthers tool;
    for (const GroupCase &c : cases) {
        TempDir dir;
        chmod(dir.path.c_str(), 0755);
        WriteFile(dir / "passwd", Bytes(users.begin(), users.end()));
        WriteFile(dir / "group", Bytes(groups.begin(), groups.end()));
        WriteFile(dir / "in.exe", MzFile().Build());
        mkdir((dir / "proj").c_str(), 0);
        mkdir((dir / "dist").c_str(), 0755);
        WriteFile(dir / "dist/prog", OldOutput);
        ASSERT_EQ(symlink("../dist/prog", (dir / (c.renamedByBob ? "proj/notes" : "proj/out")).c_str()), 0);
        for (const char *name : {"proj", "dist", "dist/prog", c.renamedByBob ? "proj/notes" : "proj/out"})
            ASSERT_EQ(lchown((dir / name).c_str(), c.owner, c.group), 0) << name;
        chmod((dir / "proj").c_str(), c.mode);
        if (c.bobInAccessList) {
            std::string acl = "setfacl -m u:" + std::to_string(bob) + ":rwx '" + dir / "proj" + "'";
            ASSERT_EQ(std::system(acl.c_str()), 0) << c.name << ": needs setfacl (Debian package acl)";
            ASSERT_EQ(Status(dir / "proj").st_mode & 07777, c.mode) << c.name;
        }
        if (c.renamedByBob) {
            std::string rename = "setpriv --reuid=" + std::to_string(bob) + " --regid=" + std::to_string(bob) +
                                 " --groups=3110 mv '" + dir / "proj/notes" +
                                 "' '" + dir / "proj/out" + "'";
            ASSERT_EQ(std::system(rename.c_str()), 0) << c.name;
            ASSERT_TRUE(IsLink(dir / "proj/out")) << c.name;
        }
        std::vector<std::string> prefix = {"unshare", "-m", "sh", "-c",
                                           "mount --bind \"$0/passwd\" /etc/passwd && mount --bind \"$0/group\" "
                                           "/etc/group && exec \"$@\"",
                                           dir.path};
        std::vector<std::string> user = c.owner == 0 ? std::vector<std::string>{}
                                        : c.owner == alice ? AsUser(alice, 3101, "3110,3111,3120")
                                                           : AsUser(Nobody, NoGroup);
        prefix.insert(prefix.end(), user.begin(), user.end());
        RunResult run = RunTool(dir.path, {"in.exe", "proj/out"}, prefix);
        if (c.followed) {
            EXPECT_EQ(run.status, 0) << c.name << run.err;
            EXPECT_EQ(ReadFile(dir / "dist/prog"), Converted(MzFile().Build())) << c.name;
        } else {
            EXPECT_EQ(run.status, 1) << c.name << run.out;
            EXPECT_EQ(run.err, "exe2zorm: proj/out: a link that others may have given its name, in a directory they "
                               "may write, to outside that directory\n")
                << c.name;
            EXPECT_EQ(ReadFile(dir / "dist/prog"), OldOutput) << c.name;
        }
        EXPECT_EQ(ListDir(dir / "proj"), std::vector<std::string>{"out"}) << c.name;
    }
}

// A symbolic link that another user planted in a sticky, world-writable directory is never
// followed, whatever fs.protected_symlinks says; trusted links work as ever. Root runs the
// tool; nobody plants the links.
TEST(OtherUsers, PlantedLinksDoNotRedirectTheOutput)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    struct PlantCase {
        const char *name;
        uid_t sharedOwner;
        // Links to make, as (name, target, owner); "@" in a target stands for the test's directory.
        std::vector<std::vector<std::string>> links;
        const char *output;
        bool converts;
    };
    const std::string root = "0", nobody = std::to_string(Nobody);
    const PlantCase cases[] = {
        {"planted link to a root-only file", 0, {{"shared/out", "@/private/file", nobody}},
         "shared/out", false},
        {"chain of two planted links", 0,
         {{"shared/out", "@/shared/hop", nobody}, {"shared/hop", "@/private/file", nobody}},
         "shared/out", false},
        {"planted dangling link into a root-only directory", 0,
         {{"shared/out", "@/private/new", nobody}}, "shared/out", false},
        {"planted link on through the planter's own directory", 0,
         {{"shared/out", "@/attacker/hop", nobody}, {"attacker/hop", "@/private/file", nobody}},
         "shared/out", false},
        {"planted link to a device", 0, {{"shared/out", "/dev/null", nobody}}, "shared/out", false},
        {"root's own link in the shared directory", 0, {{"shared/out", "@/private/file", root}},
         "shared/out", true},
        // Another user's own directory is their ground: their links there lead only to what
        // is theirs.
        {"the shared directory's owner's link to root's file", Nobody,
         {{"shared/out", "@/private/file", nobody}}, "shared/out", false},
        {"another user's link in that user's own directory to root's file", 0,
         {{"attacker/out", "@/private/file", nobody}}, "attacker/out", false},
    };
    for (const PlantCase &c : cases) {
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        mkdir((dir / "private").c_str(), 0700);
        WriteFile(dir / "private/file", OldOutput);
        mkdir((dir / "shared").c_str(), 0);
        chown((dir / "shared").c_str(), c.sharedOwner, 0);
        chmod((dir / "shared").c_str(), 01777);
        mkdir((dir / "attacker").c_str(), 0755);
        chown((dir / "attacker").c_str(), Nobody, NoGroup);
        for (const std::vector<std::string> &l : c.links) {
            std::string target = l[1][0] == '@' ? dir.path + l[1].substr(1) : l[1];
            ASSERT_EQ(symlink(target.c_str(), (dir / l[0]).c_str()), 0) << c.name;
            uid_t owner = static_cast<uid_t>(std::stoul(l[2]));
            ASSERT_EQ(lchown((dir / l[0]).c_str(), owner, owner), 0) << c.name;
        }
        std::string before = Listing(dir.path);
        RunResult run = RunTool(dir.path, {"in.exe", c.output});
        if (!c.converts) {
            EXPECT_EQ(run.out, Banner + ErrorText("Can't open output file.")) << c.name;
            EXPECT_EQ(run.status, 1) << c.name;
            EXPECT_EQ(Listing(dir.path), before) << c.name;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.name << run.out;
        EXPECT_EQ(ReadFile(dir / "private/file"), Converted(MzFile().Build())) << c.name;
        EXPECT_TRUE(IsLink(dir / c.output)) << c.name;
        EXPECT_EQ(ListDir(dir / "private"), std::vector<std::string>{"file"}) << c.name;
    }
}

// A link planted while the conversion runs does not redirect it: the rename replaces the
// name itself, whatever now stands there.
TEST(OtherUsers, LinkPlantedDuringTheRunIsReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    for (bool nameWasFree : {true, false}) {
        TempDir dir, capture;
        WriteFile(dir / "in.exe", MzFile().Build());
        mkdir((dir / "private").c_str(), 0700);
        WriteFile(dir / "private/file", OldOutput);
        mkdir((dir / "shared").c_str(), 01777);
        chmod((dir / "shared").c_str(), 01777);
        if (!nameWasFree)
            WriteFile(dir / "shared/out", OldOutput);
        std::string privateBefore = Listing(dir / "private");
        int tracer = StartTool(dir.path, {"in.exe", "shared/out"},
                               Strace("inject=write:delay_enter=1000000:when=2"), capture.path);
        // Held in the code's write: the temporary has the old file's attributes by then.
        EXPECT_TRUE(TempAppears(dir / "shared", 24)) << nameWasFree;
        ASSERT_EQ(symlink((dir / "private/file").c_str(), (dir / "shared/planted").c_str()), 0);
        lchown((dir / "shared/planted").c_str(), Nobody, NoGroup);
        ASSERT_EQ(rename((dir / "shared/planted").c_str(), (dir / "shared/out").c_str()), 0);
        RunResult run = FinishTool(tracer, capture.path);
        EXPECT_EQ(run.status, 0) << nameWasFree << run.out;
        EXPECT_FALSE(IsLink(dir / "shared/out")) << nameWasFree;
        EXPECT_EQ(ReadFile(dir / "shared/out"), Converted(MzFile().Build())) << nameWasFree;
        EXPECT_EQ(Listing(dir / "private"), privateBefore) << nameWasFree;
    }
}

// An unprivileged user's set-user-ID and set-group-ID files keep their bits: they are given
// after the last write, which would clear them, to a replacement and to a file written in
// place (one with a second name) alike.
TEST(OtherUsers, SetIdBitsSurvive)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    ToolForOthers tool;
    for (bool inPlace : {false, true}) {
        for (mode_t mode : {04755, 02755, 06750, 06755}) {
            TempDir dir;
            MakeNobodysOutput(dir, mode);
            if (inPlace)
                link((dir / "sub/out").c_str(), (dir / "sub/twin").c_str());
            ino_t inode = Status(dir / "sub/out").st_ino;
            RunResult run = RunTool(dir.path, {"in.exe", "sub/out"}, AsUser(Nobody, NoGroup));
            EXPECT_EQ(run.status, 0) << std::oct << mode << inPlace << run.out << run.err;
            EXPECT_EQ(Mode(dir / "sub/out"), mode) << std::oct << mode << inPlace;
            EXPECT_EQ(Status(dir / "sub/out").st_ino == inode, inPlace) << std::oct << mode;
            EXPECT_EQ(ReadFile(dir / "sub/out"), Converted(MzFile().Build())) << std::oct << mode;
        }
    }
    // Written in place, a file that others may write too keeps them cleared: a write of
    // theirs meanwhile clears them as a safeguard, which giving them back would undo.
    TempDir dir;
    MakeNobodysOutput(dir, 04775);
    link((dir / "sub/out").c_str(), (dir / "sub/twin").c_str());
    RunResult run = RunTool(dir.path, {"in.exe", "sub/out"}, AsUser(Nobody, NoGroup));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Mode(dir / "sub/out"), 0775u);
    // A replacement gets them under the same rule: only where the caller owns the file and
    // neither its group nor others may write it. Root replacing another user's set-ID file,
    // or its own that a group may write, leaves them off.
    struct Replaced {
        uid_t owner;
        mode_t mode, after;
    };
    for (const Replaced &r : {Replaced{0, 04755, 04755}, Replaced{0, 06750, 06750}, Replaced{0, 04775, 0775},
                              Replaced{0, 02757, 0757}, Replaced{Nobody, 04755, 0755},
                              Replaced{Nobody, 02755, 0755}}) {
        TempDir d;
        MakeNobodysOutput(d, r.mode);
        chown((d / "sub/out").c_str(), r.owner, 3000);
        chmod((d / "sub/out").c_str(), r.mode);
        ino_t inode = Status(d / "sub/out").st_ino;
        RunResult byRoot = RunTool(d.path, {"in.exe", "sub/out"});
        EXPECT_EQ(byRoot.status, 0) << std::oct << r.mode << byRoot.err;
        EXPECT_NE(Status(d / "sub/out").st_ino, inode) << std::oct << r.mode << ": replaced";
        EXPECT_EQ(Mode(d / "sub/out"), r.after) << std::oct << r.owner << " " << r.mode;
        EXPECT_EQ(Status(d / "sub/out").st_gid, 3000u) << std::oct << r.mode;
    }
}

// Until its last write, a temporary that replaces an old output may be written by nobody
// but the caller and the old file's owner: the group's and others' write permission, and
// that of an access-control list's named users and groups, come with the set-ID bits after
// it. Seen while the run is held in its second write, or right after the list is carried,
// where uid 1000, the list's named user, tries to open it for writing.
TEST(OtherUsers, TheTemporaryIsWrittenByNobodyElse)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    struct TempCase {
        const char *name;
        mode_t mode;
        const char *setup;  // run in the output's directory, as root, or null
        const char *held = "inject=write:delay_enter=1500000:when=2";
        long size = 24;  // of the temporary while the run is held
    };
    const TempCase cases[] = {
        {"a set-user-ID file that its group may write", 04775, nullptr},
        {"a file that others may write", 0646, nullptr},
        {"a file whose access-control list lets a named user write", 0640, "setfacl -m u:1000:rw out"},
        {"a file whose access-control list lets a named user write, held as the list is carried", 0664,
         "setfacl -m u:1000:rw out", "inject=fsetxattr:delay_exit=1500000", 0},
    };
    bool haveAcl = std::system("command -v setfacl >/dev/null") == 0;
    for (const TempCase &c : cases) {
        if (c.setup != nullptr && !haveAcl)
            continue;
        TempDir dir, capture;
        chmod(dir.path.c_str(), 0755);
        WriteFile(dir / "in.exe", MzFile().Build());
        WriteFile(dir / "out", OldOutput);
        chown((dir / "out").c_str(), 0, 3000);
        chmod((dir / "out").c_str(), c.mode);
        if (c.setup != nullptr) {
            ASSERT_EQ(std::system(("cd '" + dir.path + "' && " + c.setup).c_str()), 0) << c.name;
        }
        std::string acl = Attribute(dir / "out", "system.posix_acl_access");
        mode_t before = Mode(dir / "out");
        int tracer = StartTool(dir.path, {"in.exe", "out"}, Strace(c.held), capture.path);
        EXPECT_TRUE(TempAppears(dir.path, c.size)) << c.name;
        if (c.size == 0)  // until the tool is held
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (const std::string &name : ListDir(dir.path)) {
            if (name.rfind(TempPrefix, 0) == 0) {
                EXPECT_EQ(Mode(dir / name) & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID), 0u)
                    << c.name << std::oct << ": " << Mode(dir / name);
                std::string temp = dir / name;
                pid_t pid = fork();
                if (pid == 0) {
                    if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0)
                        _exit(2);
                    _exit(open(temp.c_str(), O_WRONLY | O_APPEND) >= 0 ? 0 : 1);
                }
                int status = 0;
                waitpid(pid, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": uid 1000 opened it";
            }
        }
        RunResult run = FinishTool(tracer, capture.path);
        EXPECT_EQ(run.status, 0) << c.name << run.err;
        EXPECT_EQ(Mode(dir / "out"), before & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) << c.name;
        EXPECT_EQ(Attribute(dir / "out", "system.posix_acl_access"), acl) << c.name;
    }
}

}  // namespace
