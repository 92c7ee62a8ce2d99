// The walk of the output's path: which symbolic links it follows and where the output
// lands, a link swapped while the walk goes on, the links of /proc that name an open file
// (/dev/stdout), and paths at the limits of their length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "posix_support.h"

namespace {

// What the tool prints for MzFile().
const std::string MzTable = Table(24, 32, 56, 32, 88, 80, 4096);

// A refusal: the message alone, no table, status 1, and on standard error the output's
// name and a reason that holds the given words.
void ExpectRefused(const RunResult &run, const std::string &output, const std::string &error,
                   const std::string &reason, const std::string &label)
{
    EXPECT_EQ(run.out, Banner + ErrorText(error)) << label;
    EXPECT_EQ(run.status, 1) << label;
    std::string prefix = "exe2zorm: " + output + ": ";
    EXPECT_EQ(run.err.compare(0, prefix.size(), prefix), 0) << label << "\n" << run.err;
    EXPECT_NE(run.err.find(reason, prefix.size()), std::string::npos)
        << label << ": no \"" << reason << "\" in\n" << run.err;
}

void ExpectConverted(const RunResult &run, const std::string &label)
{
    EXPECT_EQ(run.status, 0) << label << run.out << run.err;
    EXPECT_EQ(run.out, Banner + MzTable) << label;
    EXPECT_EQ(run.err, "") << label;
}

// A listing without the lines of the given names.
std::string Without(const std::string &listing, const std::vector<std::string> &names)
{
    std::string kept;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find('\n', at) + 1;
        std::string line = listing.substr(at, end - at);
        bool drop = false;
        for (const std::string &name : names)
            drop = drop || line.compare(0, name.size() + 1, name + " ") == 0;
        if (!drop)
            kept += line;
        at = end;
    }
    return kept;
}

// Runs fn in a process of its own as nobody: true when fn returns true.
bool AsNobody(const std::function<bool()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0)
            _exit(2);
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What may stand in the way of the output before the run. A link's target is its text, a
// second name's the name it is given to; "@" at the start stands for the test's directory.
// A file holds OldOutput; a device has /dev/null's numbers.
enum Kind { Dir, Link, File, Fifo, Device, Name };
struct Plant {
    Kind kind;
    std::string path;
    std::string target;
    uid_t owner;  // root's (0) or nobody's; a second name is its file's
};

void Make(const TempDir &dir, const Plant &p, const std::string &label)
{
    std::string path = dir / p.path;
    std::string target = p.target.rfind('@', 0) == 0 ? dir.path + p.target.substr(1) : p.target;
    int made = -1;
    switch (p.kind) {
    case Dir:
        made = mkdir(path.c_str(), 0755);
        break;
    case Link:
        made = symlink(target.c_str(), path.c_str());
        break;
    case File:
        WriteFile(path, OldOutput);
        made = chmod(path.c_str(), 0666);
        break;
    case Fifo:
        made = mkfifo(path.c_str(), 0666);
        break;
    case Device:
        made = mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3));
        break;
    case Name:
        made = link((dir / p.target).c_str(), path.c_str());
        break;
    }
    ASSERT_EQ(made, 0) << label << ": " << p.path << ": " << std::strerror(errno);
    if (p.kind != Name) {
        ASSERT_EQ(lchown(path.c_str(), p.owner, p.owner == 0 ? 0 : NoGroup), 0) << label;
    }
}

// How the output was written, when it was.
enum Written { NotWritten, NewFile, Replaced, InPlace };
struct Outcome {
    const char *error;  // the message of a refusal, or null when it converts
    const char *reason;  // words of a refusal's reason on standard error
    Written how;
    std::vector<std::string> names;  // every name of the output written
};

Outcome Refused(const char *reason)
{
    return {"Can't open output file.", reason, NotWritten, {}};
}

Outcome Lands(Written how, const std::vector<std::string> &names)
{
    return {nullptr, "", how, names};
}

// The base of every case: the input; root's file private/key, the victim, in a directory of
// root's alone; shared, sticky and writable by all, and group, sticky and writable by the
// group nobody, both root's; root's directory mine; nobody's own directory own, and
// theirs, nobody's sticky one that all may write; open, root's, that all may write, and team,
// uid 3000's, that the group nobody may write, neither sticky.
void MakeBase(const TempDir &dir)
{
    chmod(dir.path.c_str(), 0755);
    WriteFile(dir / "in.exe", MzFile().Build());
    const struct {
        const char *name;
        mode_t mode;
        uid_t owner;
        gid_t group;
    } dirs[] = {{"private", 0700, 0, 0},     {"shared", 01777, 0, 0},
                {"group", 01770, 0, NoGroup}, {"mine", 0755, 0, 0},
                {"own", 0755, Nobody, NoGroup}, {"theirs", 01777, Nobody, NoGroup},
                {"open", 0777, 0, 0},           {"team", 02775, 3000, NoGroup},
                {"project", 02775, 0, NoGroup}};
    for (const auto &d : dirs) {
        mkdir((dir / d.name).c_str(), 0);
        chown((dir / d.name).c_str(), d.owner, d.group);
        chmod((dir / d.name).c_str(), d.mode);
    }
    WriteFile(dir / "private/key", OldOutput);
    chmod((dir / "private/key").c_str(), 0640);
}

// Root runs the tool against what nobody planted. A link in a directory that is sticky and
// writable by all or by a group is followed only if it is root's or the directory's owner's,
// on any component of the path; there a file of nobody's, or one with a second name, is not
// written either. In nobody's own directory a link leads only to what is nobody's.
TEST(WalkOtherUsers, PlantsOnTheOutputsPath)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    struct PlantCase {
        const char *name;
        std::vector<Plant> plants;
        const char *output;
        Outcome outcome;
    };
    const uid_t root = 0;
    const PlantCase cases[] = {
        {"a planted directory link", {{Link, "shared/build", "../private", Nobody}},
         "shared/build/key", Refused("uid 65534")},
        {"root's link on through a planted directory link",
         {{Link, "shared/d", "../private", Nobody}, {Link, "shared/myout", "d/key", root}},
         "shared/myout", Refused("uid 65534")},
        {"a trusted chain of three directory links: root's, the shared directory's owner's, "
         "nobody's in nobody's own directory, to nobody's own directory",
         {{Dir, "own/deep", "", Nobody}, {File, "own/deep/key", "", Nobody},
          {Link, "shared/one", "@/theirs/two", root}, {Link, "theirs/two", "../own/three", Nobody},
          {Link, "own/three", "deep", Nobody}},
         "shared/one/key", Lands(Replaced, {"own/deep/key"})},
        // Another user's own directory is their ground: a link there leads only to what is
        // theirs, whoever may write where it points.
        {"the same chain on to root's directory",
         {{Link, "shared/one", "@/theirs/two", root}, {Link, "theirs/two", "../own/three", Nobody},
          {Link, "own/three", "../private", Nobody}},
         "shared/one/key", Refused("uid 65534")},
        // Every link in another user's directory is held to that user's files, however
        // many such directories the path passes: uid 3000's link leads through nobody's,
        // which leads back to a file of uid 3000's.
        {"a link in nobody's own directory, reached through another user's, to that user's file",
         {{Dir, "third", "", 3000}, {File, "third/profile", "", 3000},
          {Link, "third/prog", "../own/next", 3000}, {Link, "own/next", "../third/profile", Nobody}},
         "third/prog", Refused("(uid 65534) to what is not theirs (uid 3000)")},
        // A link that another user put in a directory that others than its owner may write,
        // sticky or not, leads only to what its own owner may write: its owner's files.
        {"nobody's link in root's directory that all may write, to root's file",
         {{Link, "open/out", "@/private/key", Nobody}}, "open/out",
         Refused("(uid 65534) in a directory that others may write, to what is not theirs (uid 0)")},
        {"nobody's link in uid 3000's directory that the group may write, to uid 3000's file",
         {{Dir, "home", "", 3000}, {File, "home/profile", "", 3000}, {Link, "team/out", "@/home/profile", Nobody}},
         "team/out", Refused("(uid 65534) in a directory that others may write, to what is not theirs (uid 3000)")},
        // The directory that holds a planted link is one its owner could write in: a
        // colleague's link in root's team directory to their own file there leads there.
        {"nobody's link in root's directory that the group may write, to nobody's file beside it",
         {{File, "project/prog-1.2.zorm", "", Nobody}, {Link, "project/latest", "prog-1.2.zorm", Nobody}},
         "project/latest", Lands(Replaced, {"project/prog-1.2.zorm"})},
        {"nobody's link in root's directory that the group may write, to root's file beside it",
         {{File, "project/prog-1.2.zorm", "", root}, {Link, "project/latest", "prog-1.2.zorm", Nobody}},
         "project/latest", Refused("(uid 65534) in a directory that others may write, to what is not theirs (uid 0)")},
        // Whoever owns it, a link at the output's name in a directory that others may write
        // without the sticky bit may have been renamed there by any of them, and one with a
        // second name there may have been linked there: it leads only to a name beside it,
        // where they could put any file themselves. Links on the way to it are not held so.
        {"nobody's link in root's directory that all may write, to nobody's file elsewhere",
         {{File, "own/file", "", Nobody}, {Link, "open/out", "@/own/file", Nobody}}, "open/out",
         Refused("a link that others may have given its name, in a directory they may write, to outside")},
        {"root's link at the output's name in root's directory that the group may write, to root's file",
         {{Link, "project/out", "@/private/key", root}}, "project/out",
         Refused("a link that others may have given its name, in a directory they may write, to outside")},
        {"root's link at the output's name in root's directory that the group may write, to a file beside it",
         {{File, "project/prog.zorm", "", root}, {Link, "project/out", "prog.zorm", root}}, "project/out",
         Lands(Replaced, {"project/prog.zorm"})},
        {"root's link with a second name in the sticky directory that all may write",
         {{Link, "mine/current", "@/private/key", root}, {Name, "shared/out", "mine/current", root}}, "shared/out",
         Refused("a link that others may have given its name, in a directory they may write, to outside")},
        {"root's directory link in root's directory that the group may write",
         {{Link, "project/build", "@/mine", root}}, "project/build/out", Lands(NewFile, {"mine/out"})},
        // So may a directory on the way to it: any of them may rename one of root's
        // directories there to the name the output's path takes.
        {"root's link at the output's name in root's directory, inside one that all may write",
         {{Dir, "open/good", "", root}, {Link, "open/good/out", "@/private/key", root}}, "open/good/out",
         Refused("a link that others may have given its name, in a directory they may write, to outside")},
        {"root's link there to a file beside it",
         {{Dir, "open/good", "", root}, {File, "open/good/prog", "", root}, {Link, "open/good/out", "prog", root}},
         "open/good/out", Lands(Replaced, {"open/good/prog"})},
        {"root's link at the output's name, reached by root's directory link in one that all may write",
         {{Link, "open/dl", "@/mine", root}, {Link, "mine/out", "@/private/key", root}}, "open/dl/out",
         Refused("a link that others may have given its name, in a directory they may write, to outside")},
        {"root's link at the output's name in root's own directories", {{Link, "mine/out", "@/private/key", root}},
         "mine/out", Lands(Replaced, {"private/key"})},
        {"root's link at the output's name in root's directory, inside nobody's own",
         {{Dir, "own/build", "", root}, {Link, "own/build/out", "@/private/key", root}}, "own/build/out",
         Refused("a link that others may have given its name, in a directory they may write, to outside")},
        {"nobody's link in nobody's own directory to root's file",
         {{Link, "own/prog", "@/private/key", Nobody}}, "own/prog", Refused("uid 65534")},
        {"nobody's link in nobody's own directory to a new name in root's directory",
         {{Link, "own/prog", "../private/new", Nobody}}, "own/prog", Refused("uid 65534")},
        {"nobody's directory link in nobody's own directory, root's file below it",
         {{Link, "own/build", "../private", Nobody}}, "own/build/key", Refused("uid 65534")},
        {"nobody's link in nobody's own directory to nobody's file",
         {{File, "own/file", "", Nobody}, {Link, "own/out", "file", Nobody}}, "own/out",
         Lands(Replaced, {"own/file"})},
        {"a second name of root's file in nobody's own directory",
         {{Name, "own/out", "private/key", root}}, "own/out", Refused("uid 65534")},
        {"'..' after a directory link is its target's parent",
         {{Dir, "mine/far", "", root}, {Dir, "mine/far/deep", "", root},
          {Link, "shared/link", "../mine/far/deep", root}},
         "shared/link/../out", Lands(NewFile, {"mine/far/out"})},
        {"'..' after a planted directory link",
         {{Dir, "mine/far", "", root}, {Dir, "mine/far/deep", "", root},
          {Link, "shared/link", "../mine/far/deep", Nobody}},
         "shared/link/../out", Refused("uid 65534")},
        {"a loop of two links", {{Link, "mine/ping", "pong", root}, {Link, "mine/pong", "ping", root}},
         "mine/ping", Refused("40")},
        {"a link to a directory below itself", {{Link, "mine/grow", "grow/x", root}},
         "mine/grow/out", Refused("40")},
        {"root's absolute link", {{Link, "shared/abs", "@/private/key", root}}, "shared/abs",
         Lands(Replaced, {"private/key"})},
        {"root's relative link", {{Link, "shared/rel", "../private/key", root}}, "shared/rel",
         Lands(Replaced, {"private/key"})},
        {"a planted relative link", {{Link, "shared/rel", "../private/key", Nobody}}, "shared/rel",
         Refused("uid 65534")},
        {"nobody's file, writable by all", {{File, "shared/out", "", Nobody}}, "shared/out",
         Refused("uid 65534")},
        {"nobody's file, writable by the group", {{File, "group/out", "", Nobody}}, "group/out",
         Refused("uid 65534")},
        {"nobody's file in nobody's shared directory", {{File, "theirs/out", "", Nobody}},
         "theirs/out", Lands(Replaced, {"theirs/out"})},
        {"nobody's FIFO with a reader, writable by all", {{Fifo, "shared/fifo", "", Nobody}},
         "shared/fifo", Refused("uid 65534")},
        {"nobody's FIFO with a reader, writable by the group", {{Fifo, "group/fifo", "", Nobody}},
         "group/fifo", Refused("uid 65534")},
        {"nobody's FIFO with a reader in root's directory", {{Fifo, "mine/fifo", "", Nobody}},
         "mine/fifo", Lands(InPlace, {"mine/fifo"})},
        {"nobody's device, writable by all", {{Device, "shared/null", "", Nobody}}, "shared/null",
         Refused("uid 65534")},
        {"a second name of root's file, writable by all", {{Name, "shared/out", "private/key", root}},
         "shared/out", Refused("2 names")},
        {"a second name of root's file, writable by the group",
         {{Name, "group/out", "private/key", root}}, "group/out", Refused("2 names")},
        {"a second name of root's file in root's directory",
         {{Name, "mine/out", "private/key", root}}, "mine/out",
         Lands(InPlace, {"mine/out", "private/key"})},
        {"a planted link to the input", {{Link, "shared/out", "../in.exe", Nobody}}, "shared/out",
         Refused("uid 65534")},
        {"a planted directory link to the input's directory", {{Link, "shared/d", "..", Nobody}},
         "shared/d/in.exe", Refused("uid 65534")},
        {"root's link to the input", {{Link, "shared/out", "../in.exe", root}}, "shared/out",
         {"Input and output are the same file.", "input", NotWritten, {}}},
    };
    for (const PlantCase &c : cases) {
        TempDir dir;
        MakeBase(dir);
        std::map<std::string, int> readers;  // of every FIFO, so that it could be written
        for (const Plant &p : c.plants) {
            ASSERT_NO_FATAL_FAILURE(Make(dir, p, c.name));
            if (p.kind == Fifo)
                readers[p.path] = open((dir / p.path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        std::string before = Listing(dir.path);
        std::map<std::string, struct stat> old;
        for (const std::string &name : c.outcome.names)
            old[name] = Status(dir / name);

        RunResult run = RunTool(dir.path, {"in.exe", c.output});
        std::map<std::string, Bytes> got;
        for (const auto &r : readers) {
            Bytes bytes(4096);
            ssize_t len = read(r.second, bytes.data(), bytes.size());
            bytes.resize(len > 0 ? static_cast<std::size_t>(len) : 0);
            got[r.first] = bytes;
            close(r.second);
        }
        const Outcome &o = c.outcome;
        if (o.error != nullptr) {
            ExpectRefused(run, c.output, o.error, o.reason, c.name);
            EXPECT_EQ(ReadFile(dir / "private/key"), OldOutput) << c.name;
            EXPECT_EQ(Listing(dir.path), before) << c.name;
            for (const auto &g : got)
                EXPECT_EQ(g.second, Bytes()) << c.name << ": " << g.first;
            continue;
        }
        ExpectConverted(run, c.name);
        for (const std::string &name : o.names) {
            std::string label = std::string(c.name) + ": " + name;
            bool fifo = readers.count(name) != 0;
            EXPECT_EQ(fifo ? got[name] : ReadFile(dir / name), Converted(MzFile().Build())) << label;
            struct stat now = Status(dir / name);
            if (o.how == InPlace) {
                EXPECT_EQ(now.st_ino, old[name].st_ino) << label;
            }
            if (o.how == Replaced) {
                EXPECT_NE(now.st_ino, old[name].st_ino) << label;
                EXPECT_EQ(now.st_mode, old[name].st_mode) << label;
                EXPECT_EQ(now.st_uid, old[name].st_uid) << label;
                EXPECT_EQ(now.st_gid, old[name].st_gid) << label;
            }
            if (o.how == NewFile) {
                EXPECT_EQ(old[name].st_ino, 0u) << label << ": was there before";
            }
        }
        if (std::find(o.names.begin(), o.names.end(), "private/key") == o.names.end()) {
            EXPECT_EQ(ReadFile(dir / "private/key"), OldOutput) << c.name;
        }
        // Nothing else has changed, and no temporary is left.
        EXPECT_EQ(Without(Listing(dir.path), o.names), Without(before, o.names)) << c.name;
    }
}

// Another file takes the output's name while the temporary is made, in nobody's own
// directory reached by nobody's link: it is examined again and held to the same rule as
// the first, so that root's file that took the name is neither carried from nor replaced.
TEST(WalkOtherUsers, FileExaminedAgainIsHeldToTheLinks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    struct AgainCase {
        const char *name;
        uid_t owner;  // of the file that takes the name
        bool lands;
    };
    const AgainCase cases[] = {
        {"root's file takes the name", 0, false},
        {"nobody's file takes the name", Nobody, true},
    };
    for (const AgainCase &c : cases) {
        TempDir dir, capture;
        MakeBase(dir);
        for (const Plant &p : {Plant{File, "own/out", "", Nobody}, Plant{Link, "own/prog", "out", Nobody},
                               Plant{File, "own/other", "", c.owner}})
            ASSERT_NO_FATAL_FAILURE(Make(dir, p, c.name));
        chmod((dir / "own/other").c_str(), 0644);
        struct stat held = Status(dir / "own");
        // Held as it gives the temporary the old file's owner, the first step of carrying.
        int tracer = StartTool(dir.path, {"in.exe", "own/prog"}, Strace("inject=fchown:delay_enter=2000000:when=1"),
                               capture.path);
        bool caught = WaitUntil([&] {
            int tool = TracedTool(tracer);
            return tool > 0 && Holds(tool, held) && StoppedIn(tool) == SYS_fchown;
        });
        EXPECT_TRUE(caught) << c.name << ": never held";
        ASSERT_EQ(rename((dir / "own/other").c_str(), (dir / "own/out").c_str()), 0) << c.name;
        RunResult run = FinishTool(tracer, capture.path);
        if (c.lands) {
            ExpectConverted(run, c.name);
            EXPECT_EQ(ReadFile(dir / "own/out"), Converted(MzFile().Build())) << c.name;
            EXPECT_EQ(Status(dir / "own/out").st_uid, Nobody) << c.name;
        } else {
            ExpectRefused(run, "own/prog", "Can't open output file.", "another file took its name", c.name);
            EXPECT_EQ(ReadFile(dir / "own/out"), OldOutput) << c.name;
            EXPECT_EQ(Status(dir / "own/out").st_uid, 0u) << c.name;
        }
        EXPECT_EQ(ListDir(dir / "own"), (std::vector<std::string>{"out", "prog"})) << c.name;
    }
}

// A directory component swapped for a link, or a link for a directory, by nobody in a
// directory that all may write, while strace holds the walk in one of its calls: the
// output is refused, or lands where the walk had got to, never where the link leads.
TEST(WalkOtherUsers, ComponentSwappedDuringTheWalk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    struct SwapCase {
        const char *name;
        bool startsAsLink;  // shared/swapme is the planted link and shared/planted the directory
        std::string inject;  // the call the walk is held in, and while it enters or returns
        const char *on;      // a name that call is made on
        long call;
        const char *walkHolds;  // the directory the walk stands in meanwhile
        bool lands;             // in the directory the walk went into; else refused
        const char *reason;     // words of the refusal's reason ("": any)
    };
    const SwapCase cases[] = {
        {"a directory swapped for a planted link before the walk opens it", false,
         "inject=openat:delay_enter=2000000:when=1", "swapme", SYS_openat, "shared", false,
         "uid 65534"},
        {"a directory swapped for a planted link once the walk stands in it", false,
         "inject=statx:delay_enter=2000000:when=1", "target.zrm", SYS_statx, "shared/swapme", true,
         ""},
        {"a planted link swapped for a directory between its status and its reading", true,
         "inject=statx:delay_exit=2000000:when=1", "swapme", SYS_statx, "shared", false, ""},
    };
    for (const SwapCase &c : cases) {
        TempDir dir, capture;
        MakeBase(dir);
        std::string swapme = dir / "shared/swapme", planted = dir / "shared/planted";
        const char *linkAt = c.startsAsLink ? "swapme" : "planted";
        const char *dirAt = c.startsAsLink ? "planted" : "swapme";
        // Nobody acts from a descriptor of the shared directory, whatever lies above it:
        // TMPDIR may be a directory only root may enter.
        int shared = open((dir / "shared").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_TRUE(AsNobody([&] {
            return mkdirat(shared, dirAt, 0755) == 0 && symlinkat("../private", shared, linkAt) == 0;
        })) << c.name;
        struct stat original = Status(dir / "shared" + "/" + dirAt), held = Status(dir / c.walkHolds);
        std::string privateBefore = Listing(dir / "private");

        int tracer = StartTool(dir.path, {"in.exe", "shared/swapme/target.zrm"},
                               Strace(c.inject, c.on), capture.path);
        bool caught = WaitUntil([&] {
            int tool = TracedTool(tracer);
            return tool > 0 && Holds(tool, held) && StoppedIn(tool) == c.call;
        });
        EXPECT_TRUE(caught) << c.name << ": the walk was never held there";
        EXPECT_TRUE(AsNobody([&] {
            return renameat2(shared, "planted", shared, "swapme", RENAME_EXCHANGE) == 0;
        })) << c.name;
        close(shared);
        RunResult run = FinishTool(tracer, capture.path);

        // Where the directory now stands, after the swap.
        std::string dirNow = c.startsAsLink ? swapme : planted;
        ASSERT_EQ(Status(dirNow).st_ino, original.st_ino) << c.name;
        EXPECT_EQ(Listing(dir / "private"), privateBefore) << c.name;
        if (c.lands) {
            ExpectConverted(run, c.name);
            EXPECT_EQ(ReadFile(dirNow + "/target.zrm"), Converted(MzFile().Build())) << c.name;
            EXPECT_EQ(ListDir(dirNow), std::vector<std::string>{"target.zrm"}) << c.name;
        } else {
            ExpectRefused(run, "shared/swapme/target.zrm", "Can't open output file.", c.reason,
                          c.name);
            EXPECT_EQ(ListDir(dirNow), std::vector<std::string>{}) << c.name;
        }
        EXPECT_EQ(ListDir(dir / "shared"), (std::vector<std::string>{"planted", "swapme"})) << c.name;
    }
}

// A link of /proc to an open file is never followed by its text. Our own standard output
// or error, under any name that leads to the same open file, is written where it stands:
// after what ">>" kept, and after the table, which comes first; another open file is
// written from its start and cut to the output's length. Standard output closed by the
// caller is no place for the output.
TEST(PosixWalk, OpenFilesNamedThroughProc)
{
    struct StreamCase {
        const char *output;    // TID and SHELL stand for the tool's id and that of the shell that redirects
        const char *redirect;  // of the tool's streams, to "file" (at its end unless named)
        bool keepsOld;         // what the file held stays in front
        bool table;            // the banner and the table come before the output
        std::string refused = "";  // the reason when the output is refused
        bool noKcmp = false;   // the kernel cannot compare open files
    };
    const StreamCase cases[] = {
        {"/dev/stdout", ">", false, true},
        {"/dev/stdout", ">>", true, true},
        {"/dev/stdout", "| cat >", false, true},
        {"/dev/fd/1", ">", false, true},
        {"/dev/fd/1", ">>", true, true},
        {"/dev/fd/1", "| cat >", false, true},
        {"/proc/self/fd/1", ">", false, true},
        {"/proc/self/fd/1", ">>", true, true},
        {"/proc/self/fd/1", "| cat >", false, true},
        {"/dev/stderr", "2>>", true, false},
        {"/proc/self/fd/5", "5>>", false, false},
        {"/proc/thread-self/fd/1", ">>", true, true},
        {"/proc/self/task/TID/fd/1", ">>", true, true},
        {"/proc/SHELL/fd/1", ">>", true, true},
        {"/dev/fd/5", ">> file 5>&1", true, true},
        {"/dev/stdout", ">>", true, true, "", true},
        {"/proc/self/fd/5", ">> file 5>&1", true, true, "", true},
        {"/dev/stdout", ">> file >&-", true, false, "standard output or error, which is closed"},
        // Another process's descriptor can be compared only by the kernel.
        {"/proc/SHELL/fd/1", ">>", true, true,
         "comparing it with standard output and error: " + SystemText(ENOSYS), true},
    };
    const std::string old(200, '#');  // longer than the output
    const Bytes converted = Converted(MzFile().Build());
    for (const StreamCase &c : cases) {
        std::string label = std::string(c.output) + " " + c.redirect + (c.noKcmp ? ", no kcmp" : "");
        if (c.noKcmp && !HaveStrace())
            continue;
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        WriteFile(dir / "file", Bytes(old.begin(), old.end()));
        std::string redirect = c.redirect;
        if (redirect.find("file") == std::string::npos)
            redirect += " file";
        // The tool takes the place of a shell that knows its id.
        const char *noKcmp = "env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e inject=kcmp:error=ENOSYS ";
        std::string run = std::string(c.noKcmp ? noKcmp : "") +
                          "sh -c 'exec \"$0\" \"$1\" \"$(echo \"$2\" | sed s/TID/$$/)\"' \"$@\"";
        std::string command = "o=$(echo \"$3\" | sed s/SHELL/$$/); set -- \"$1\" \"$2\" \"$o\"; { " + run +
                              "; echo $? >status; } " + redirect;
        RunResult result = RunTool(dir.path, {"in.exe", c.output}, {"sh", "-c", command, "sh"});
        Bytes file = ReadFile(dir / "file");
        EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"file", "in.exe", "status"})) << label;
        if (!c.refused.empty()) {
            EXPECT_EQ(ReadFile(dir / "status"), Bytes({'1', '\n'})) << label << result.err;
            std::string tail = ": " + c.refused + "\n";  // the name has the shell's id in it
            EXPECT_TRUE(result.err.rfind(WhyLine(c.output, c.refused)) == 0 ||
                        (result.err.rfind("exe2zorm: /proc/", 0) == 0 && result.err.size() > tail.size() &&
                         result.err.compare(result.err.size() - tail.size(), tail.size(), tail) == 0))
                << label << ": " << result.err;
            // The messages went to standard output, where it was open.
            std::string messages = c.table ? Banner + ErrorText("Can't open output file.") : "";
            EXPECT_EQ(std::string(file.begin(), file.end()), old + messages) << label;
            continue;
        }
        EXPECT_EQ(result.status, 0) << label;
        EXPECT_EQ(ReadFile(dir / "status"), Bytes({'0', '\n'})) << label << result.err;
        EXPECT_EQ(result.err, "") << label;
        EXPECT_EQ(result.out, c.table ? "" : Banner + MzTable) << label;
        std::string expected = (c.keepsOld ? old : "") + (c.table ? Banner + MzTable : "");
        EXPECT_EQ(std::string(file.begin(), file.end()),
                  expected + std::string(converted.begin(), converted.end()))
            << label;
    }
}

// The bytes of name, read from inside dir: the full path may be too long for the system.
Bytes ReadAt(const std::string &dir, const std::string &name)
{
    int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int file = openat(top, name.c_str(), O_RDONLY | O_CLOEXEC);
    Bytes bytes(4096);
    ssize_t len = file >= 0 ? read(file, bytes.data(), bytes.size()) : -1;
    bytes.resize(len > 0 ? static_cast<std::size_t>(len) : 0);
    if (file >= 0)
        close(file);
    close(top);
    return bytes;
}

// The names in dir/sub, looked up from inside dir.
std::vector<std::string> NamesAt(const std::string &dir, const std::string &sub)
{
    int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int at = openat(top, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> names = ListDir("/proc/self/fd/" + std::to_string(at));
    if (at >= 0)
        close(at);
    close(top);
    return names;
}

// Directories of 249-byte names below dir/first, their path (first included) as long as
// the name of the output that follows can still be of at least 8 bytes in 4095.
std::string DeepDirectories(const TempDir &dir, const std::string &first)
{
    std::string name = first + "/";
    while (name.size() + 250 + 8 < 4095) {
        name += std::string(249, 'd') + "/";
        mkdir((dir / name).c_str(), 0755);
    }
    return name;
}

// Paths at their limits through links: an output name of 4095 bytes, the most the command
// line takes (with an extension: none would add a dot), that goes through a link; and what is left of a path once a link's text
// takes its place, which holds at most 8191 bytes.
TEST(PosixWalk, LongPathsThroughLinks)
{
    struct Made {
        std::string output;
        std::string dir;  // where the output lands, without links; "" when it is refused
        std::vector<std::string> names;  // all that dir then holds
    };
    std::string steps;  // 4092 bytes that lead nowhere
    for (int i = 0; i < 2046; i++)
        steps += "./";
    struct LongCase {
        const char *name;
        std::function<Made(const TempDir &)> make;
    };
    const LongCase cases[] = {
        {"a name of 4095 bytes whose first component is a link",
         [](const TempDir &d) {
             mkdir((d / "real").c_str(), 0755);
             symlink("real", (d / "l").c_str());
             std::string name = DeepDirectories(d, "l");
             std::string last = std::string(4095 - name.size() - 4, 'o') + ".zrm";
             return Made{name + last, "real" + name.substr(1), {last}};
         }},
        {"a name of 4095 bytes whose last component is a link of 4095 bytes",
         [&](const TempDir &d) {
             mkdir((d / "real").c_str(), 0755);
             std::string name = DeepDirectories(d, "real");
             std::string last = std::string(4095 - name.size() - 4, 'l') + ".lnk";
             int at = open((d / name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
             symlinkat((steps + "abc").c_str(), at, last.c_str());
             close(at);
             return Made{name + last, name, {"abc", last}};
         }},
        {"a path that grows to 8191 bytes through two links",
         [&](const TempDir &d) {
             mkdir((d / "sub").c_str(), 0755);
             symlink(("l2/" + steps).c_str(), (d / "l1").c_str());
             symlink((steps + "sub").c_str(), (d / "l2").c_str());
             return Made{"l1/ab", "sub", {"ab"}};
         }},
        {"a path that grows to 8192 bytes through two links",
         [&](const TempDir &d) {
             mkdir((d / "sub").c_str(), 0755);
             symlink(("l2/" + steps).c_str(), (d / "l1").c_str());
             symlink((steps + "sub").c_str(), (d / "l2").c_str());
             return Made{"l1/abc", "", {}};
         }},
    };
    for (const LongCase &c : cases) {
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        Made made = c.make(dir);
        ASSERT_LE(made.output.size(), 4095u) << c.name;
        std::string before = Listing(dir.path);
        RunResult run = RunTool(dir.path, {"in.exe", made.output});
        if (made.dir.empty()) {
            ExpectRefused(run, made.output, "Can't open output file.", "8191", c.name);
            EXPECT_EQ(Listing(dir.path), before) << c.name;
            continue;
        }
        ExpectConverted(run, c.name);
        EXPECT_EQ(ReadAt(dir.path, made.output), Converted(MzFile().Build())) << c.name;
        std::vector<std::string> names = made.names;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(NamesAt(dir.path, made.dir), names) << c.name;
    }
}

// A chain of links, each to the next: 40 are followed, as the kernel follows, 41 are not.
TEST(PosixWalk, ChainsOfLinksUpToForty)
{
    struct ChainCase {
        int links;
        bool converts;
    };
    const ChainCase cases[] = {{1, true}, {40, true}, {41, false}};
    for (const ChainCase &c : cases) {
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        for (int i = 0; i < c.links; i++) {
            std::string next = i + 1 < c.links ? "link" + std::to_string(i + 1) : "target";
            ASSERT_EQ(symlink(next.c_str(), (dir / ("link" + std::to_string(i))).c_str()), 0);
        }
        std::string before = Listing(dir.path);
        RunResult run = RunTool(dir.path, {"in.exe", "link0"});
        std::string label = std::to_string(c.links) + " links";
        if (!c.converts) {
            ExpectRefused(run, "link0", "Can't open output file.", "40", label);
            EXPECT_EQ(Listing(dir.path), before) << label;
            continue;
        }
        ExpectConverted(run, label);
        EXPECT_EQ(ReadFile(dir / "target"), Converted(MzFile().Build())) << label;
        EXPECT_EQ(ListDir(dir.path).size(), static_cast<std::size_t>(c.links) + 2) << label;
    }
}

}  // namespace
