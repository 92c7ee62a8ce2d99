// The output file: a failed or interrupted conversion leaves the output's name exactly as
// it was, and a successful one replaces the file it names, links, owner, permissions and
// attributes kept. Outputs that a new file cannot stand in for are written in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include <utility>
#include <vector>

#include "posix_support.h"

namespace {


struct FailureCase {
    const char *name;
    MzFile input;
    std::vector<std::string> prefix;  // programs that run the tool with a fault, or none
    std::string out;                  // standard output, banner excluded
    std::string why;                  // the reason on standard error
    bool aboutInput = false;          // the reason names the input, else the output
};

// Each kind of failure, for an output in the working directory, in a subdirectory and named
// by an absolute path, with no output yet and over an old output of mode 0640: the message
// and status are the usual ones, and the directory is left exactly as it was.
void CheckFailures(const std::vector<FailureCase> &cases)
{
    for (const FailureCase &c : cases) {
        for (const char *place : {"out", "sub/out", "absolute"}) {
            for (bool oldOutput : {false, true}) {
                std::string label = std::string(c.name) + ", output " + place +
                                    (oldOutput ? ", over an old output" : "");
                TempDir dir;
                WriteFile(dir / "in.exe", c.input.Build());
                mkdir((dir / "sub").c_str(), 0755);
                std::string out = place == std::string("absolute") ? dir / "sub/out" : place;
                if (oldOutput) {
                    WriteFile(dir / "sub/out", OldOutput);
                    WriteFile(dir / "out", OldOutput);
                    chmod((dir / "out").c_str(), 0640);
                    chmod((dir / "sub/out").c_str(), 0640);
                }
                std::string before = Listing(dir.path);
                RunResult run = RunTool(dir.path, {"-s0", "in.exe", out}, c.prefix);
                EXPECT_EQ(run.out, Banner + c.out) << label << "\n" << run.err;
                EXPECT_EQ(run.err, WhyLine(c.aboutInput ? "in.exe" : out, c.why)) << label;
                EXPECT_EQ(run.status, 1) << label;
                EXPECT_EQ(Listing(dir.path), before) << label;
            }
        }
    }
}

TEST(Output, FailureLeavesTheOutputAsItWas)
{
    CheckFailures({
        {"rejected input", Rejected(), {}, ErrorText("Input file is not a DOS EXE-file."),
         "it begins with the bytes 5A 4D, not \"MZ\"", true},
        {"input ends inside the data", EndsInsideTheData(), {},
         Table(24, 64, 88, 40000, 40088, 0, 0) + ErrorText("Can't read input file."),
         "the data ends at byte 40096 of a 20096-byte file", true},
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
    EXPECT_EQ(HexDump(ReadFile(dir / "out")), MzFileOutput);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in.exe", "out"}));
}

// Faults of the system, made deterministic with strace, while the output is written and
// put in place.
TEST(PosixOutput, FaultsLeaveTheOutputAsItWas)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    const std::string table = Table(24, 32, 56, 32, 88, 80, 0);
    const std::string writeF = ErrorText("Can't write to output file.");
    CheckFailures({
        {"full disk at the third write", MzFile(), Strace("inject=write:error=ENOSPC:when=3"),
         table + writeF, "writing it: " + SystemText(ENOSPC)},
        {"the data cannot be put on disk", MzFile(), Strace("inject=fdatasync:error=EIO"),
         table + writeF, "putting it on disk: " + SystemText(EIO)},
        {"the final rename fails", MzFile(), Strace("inject=rename,renameat,renameat2:error=EIO"),
         table + writeF, "renaming the temporary over it: " + SystemText(EIO)},
    });
}

// Faults while the temporary is made ready. A fault of the system refuses the output
// before the input is analysed; only what the system forbids a new file (EPERM, EACCES,
// ENOTSUP) makes the old one be written in place. Each runs with a rejected and with a good
// input over an old output in a subdirectory.
enum TempOutcome { Refused, Replaced, WrittenInPlace };

struct TempFault {
    const char *name;
    std::vector<std::string> prefix;  // "{sub}" stands for the output's directory
    TempOutcome outcome;
    std::string why = "";    // the reason on standard error, when the output is refused
    std::string setup = "";  // a shell command run in the output's directory first, as root
    bool countsDescriptors = false;  // an emulator running the tool needs descriptors of its own
};

void CheckTempFaults(const std::vector<TempFault> &faults, const std::string &subdir = "")
{
    for (const TempFault &f : faults) {
        if (f.countsDescriptors && std::getenv("EXE2ZORM_EMULATED") != nullptr)
            continue;  // tests/cross.sh runs the tool under qemu-user
        for (bool valid : {false, true}) {
            std::string label = std::string(f.name) + (valid ? ", good input" : ", rejected input");
            TempDir dir;
            MzFile mz = valid ? MzFile() : Rejected();
            WriteFile(dir / "in.exe", mz.Build());
            std::string sub = subdir.empty() ? dir / "sub" : subdir;
            mkdir(sub.c_str(), 0755);
            WriteFile(sub + "/out", OldOutput);
            chmod((sub + "/out").c_str(), 0640);
            if (!f.setup.empty()) {
                ASSERT_EQ(std::system(("cd '" + sub + "' && " + f.setup).c_str()), 0) << label;
            }
            std::string before = Listing(sub);
            struct stat old = Status(sub + "/out");
            std::string origin = Attribute(sub + "/out", "user.origin");
            std::vector<std::string> prefix = f.prefix;
            for (std::string &word : prefix)
                if (word == "{sub}")
                    word = sub;
            RunResult run = RunTool(dir.path, {"in.exe", sub + "/out"}, prefix);
            if (valid && f.outcome != Refused) {
                EXPECT_EQ(run.status, 0) << label << run.out << run.err;
                EXPECT_EQ(ReadFile(sub + "/out"), Converted(mz.Build())) << label;
                struct stat now = Status(sub + "/out");
                EXPECT_EQ(now.st_mode, old.st_mode) << label;
                EXPECT_EQ(now.st_uid, old.st_uid) << label;
                EXPECT_EQ(now.st_ino == old.st_ino, f.outcome == WrittenInPlace) << label;
                EXPECT_EQ(Attribute(sub + "/out", "user.origin"), origin) << label;
                EXPECT_EQ(ListDir(sub), std::vector<std::string>{"out"}) << label;
                continue;
            }
            std::string error = f.outcome != Refused ? "Input file is not a DOS EXE-file."
                                                     : "Can't open output file.";
            EXPECT_EQ(run.out, Banner + ErrorText(error)) << label << run.err;
            if (f.outcome == Refused) {
                EXPECT_EQ(run.err, WhyLine(sub + "/out", f.why)) << label;
            }
            EXPECT_EQ(run.status, 1) << label;
            EXPECT_EQ(Listing(sub), before) << label;
        }
    }
}

TEST(PosixOutput, FaultsWhileTheTemporaryIsMade)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    CheckTempFaults({
        // Standard streams, the input and the output's directory take descriptors 0 to 4.
        {"no descriptor left", Shell("ulimit -n 5"), Refused,
         "following its path: " + SystemText(EMFILE), "", true},
        {"quota exceeded", Strace("inject=openat:error=EDQUOT", "{sub}"), Refused,
         "cannot create the temporary beside it: " + SystemText(EDQUOT)},
        {"its permission bits cannot be set", Strace("inject=fchmod:error=EIO"), Refused,
         "giving the temporary the old file's permission bits: " + SystemText(EIO)},
        {"its permission bits are forbidden", Strace("inject=fchmod:error=EPERM"), WrittenInPlace},
        {"no random bytes from the system", Strace("inject=getrandom:error=ENOSYS"), Replaced},
        {"the inherited access-control list cannot be removed",
         Strace("inject=fremovexattr:error=EIO"), Refused,
         "giving the temporary the old file's extended attributes: " + SystemText(EIO)},
    });
}

// The same for the old file's extended attributes and its owner.
TEST(PosixOutput, FaultsWhileTheAttributesAreCarried)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    if (std::system("command -v setfattr >/dev/null") != 0)
        GTEST_SKIP() << "needs setfattr (Debian package attr)";
    const std::string attr = "setfattr -n user.origin -v build-7 out";
    const std::string carry = "giving the temporary the old file's extended attributes: ";
    std::vector<TempFault> faults = {
        {"no space for an attribute", Strace("inject=fsetxattr:error=ENOSPC"), Refused, carry + SystemText(ENOSPC), attr},
        {"quota exceeded by an attribute", Strace("inject=fsetxattr:error=EDQUOT"), Refused,
         carry + SystemText(EDQUOT), attr},
        {"an attribute too large", Strace("inject=fsetxattr:error=E2BIG"), Refused, carry + SystemText(E2BIG), attr},
        {"an I/O error on an attribute", Strace("inject=fsetxattr:error=EIO"), Refused, carry + SystemText(EIO), attr},
        {"an attribute forbidden", Strace("inject=fsetxattr:error=EPERM"), WrittenInPlace, "", attr},
        {"an attribute not supported", Strace("inject=fsetxattr:error=EOPNOTSUPP"), WrittenInPlace, "",
         attr},
        {"the old file's attributes cannot be read", Strace("inject=flistxattr:error=EIO"), Refused,
         "reading the old file's extended attributes: " + SystemText(EIO), attr},
        {"an attribute replaced", {}, Replaced, "", attr},
    };
    if (geteuid() == 0) {
        const std::string owned = "chown 65534:65534 out";
        faults.push_back({"the owner cannot be given: I/O error", Strace("inject=fchown:error=EIO"), Refused,
                          "giving the temporary the old file's owner and group: " + SystemText(EIO), owned});
        faults.push_back({"the owner cannot be given: forbidden", Strace("inject=fchown:error=EPERM"),
                          WrittenInPlace, "", owned});
        faults.push_back({"another user's file", {}, Replaced, "", owned});
    }
    CheckTempFaults(faults);
}

// A file system with no inode left for the temporary.
TEST(PosixMounts, NoInodeForTheTemporary)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    TempDir dir;
    std::string full = dir / "full";
    mkdir(full.c_str(), 0755);
    // Its root, the output's directory and the old output take every inode.
    ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,nr_inodes=3"), 0);
    CheckTempFaults({{"no inode left", {}, Refused, "cannot create the temporary beside it: " + SystemText(ENOSPC)}},
                    full + "/sub");
    umount2(full.c_str(), MNT_DETACH);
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

// Outputs that a new file cannot stand in for are written in place. Every fault that can
// be found before their first byte changes is found then: a rejected input, an input cut
// short, no room for the whole output. A fault after writing started leaves what was
// written and nothing after it, never new bytes followed by old ones.
struct InPlaceOutput {
    const char *name;
    bool asNobody;  // run as root, the tool as nobody, against root's files
    void (*make)(const TempDir &, const Bytes &old);
    const char *output;
    std::vector<std::string> names;  // every name of the output
};

enum Outcome { Untouched, Whole, Cut };

struct InPlaceFault {
    const char *name;
    MzFile input;
    Bytes old;                        // the old output
    std::vector<std::string> prefix;  // programs that run the tool with a fault, or none
    std::string out;                  // standard output, banner excluded
    std::string why;                  // standard error after "exe2zorm: "; "@" is the output
    Outcome outcome;
    // Each of the rest is named where a row has it.
    std::size_t kept = 0;  // Cut: the bytes of the new output that remain
    int signal = 0;        // sent once the tool is held in its second write
    bool noStdout = false;  // the tool runs with standard output closed
    int endsBy = 0;         // the signal that strace delivers, which ends the run
    bool byOwner = false;   // only where the tool may put the file's time stamps back

    InPlaceFault Keeping(std::size_t bytes) const { InPlaceFault f = *this; f.kept = bytes; return f; }
    InPlaceFault SignalledInTheSecondWrite(int sig) const { InPlaceFault f = *this; f.signal = sig; return f; }
    InPlaceFault WithoutStandardOutput() const { InPlaceFault f = *this; f.noStdout = true; return f; }
    InPlaceFault EndedBy(int sig) const { InPlaceFault f = *this; f.endsBy = sig; return f; }
    InPlaceFault ByTheOwnerOnly() const { InPlaceFault f = *this; f.byOwner = true; return f; }
};

MzFile CutShortInTheCode()
{
    MzFile mz;
    mz.codeParas = 0x100;
    mz.fileLen = 32 + 2000;
    return mz;
}

MzFile LongerCode()
{
    MzFile mz;
    mz.codeParas = 0x200;  // 8 kB of code: more than a full file system can take
    return mz;
}

const Bytes LongOld(100000, 'x');
const std::vector<std::string> Held = Strace("inject=write:delay_enter=2000000:when=2");

// Runs the tool over the output that o.make put in dir, and checks every name of it and
// the listing of dir.
void CheckInPlaceRun(const TempDir &dir, const InPlaceOutput &o, const InPlaceFault &f)
{
    std::string label = std::string(o.name) + ", " + f.name;
    std::string before = Listing(dir.path);
    std::string output = dir / o.output, parent = output.substr(0, output.rfind('/'));
    std::vector<std::string> namesBefore = ListDir(parent);
    struct stat old = Status(output);
    std::vector<std::string> prefix = f.prefix;
    if (o.asNobody) {
        std::vector<std::string> user = AsUser(Nobody, NoGroup);
        prefix.insert(prefix.end(), user.begin(), user.end());
    }
    std::vector<std::string> args = {"in.exe", o.output};
    RunResult run;
    if (f.signal == 0) {
        run = RunTool(dir.path, args, prefix);
    } else {
        TempDir capture;
        int tracer = StartTool(dir.path, args, prefix, capture.path);
        // The header is written: the tool is held in the write after it.
        const Bytes magic = {0x78, 0x56, 0x34, 0x12};
        WaitUntil([&] {
            Bytes now = ReadFile(output);
            return now.size() >= 4 && Bytes(now.begin(), now.begin() + 4) == magic;
        });
        // The next write is held for two seconds from its start; a moment's wait lets an
        // emulated tool, which takes longer between two writes, reach it too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int tool = TracedTool(tracer);
        EXPECT_GT(tool, 0) << label;
        if (tool > 0)
            kill(tool, f.signal);
        run = FinishTool(tracer, capture.path);
        EXPECT_EQ(run.signal, f.outcome == Whole ? 0 : f.signal) << label;
        if (f.outcome == Whole) {
            EXPECT_EQ(run.status, 0) << label << run.err;
        }
    }
    if (f.endsBy != 0) {
        EXPECT_EQ(run.signal, f.endsBy) << label << run.err;
    } else if (f.signal == 0) {
        EXPECT_EQ(run.out, f.noStdout ? "" : Banner + f.out) << label << run.err;
        std::string why = f.why;
        if (why.compare(0, 1, "@") == 0)
            why = o.output + why.substr(1);
        EXPECT_EQ(run.err, why.empty() ? "" : "exe2zorm: " + why + "\n") << label;
        EXPECT_EQ(run.status, f.outcome == Whole ? 0 : 1) << label << run.err;
    }
    if (f.outcome == Untouched) {
        EXPECT_EQ(Listing(dir.path), before) << label;
        return;
    }
    Bytes expected = Converted(f.input.Build());
    if (f.outcome == Cut)
        expected.resize(f.kept);
    for (const std::string &name : o.names) {
        struct stat now = Status(dir / name);
        EXPECT_EQ(ReadFile(dir / name), expected) << label << ": " << name;
        EXPECT_EQ(now.st_ino, old.st_ino) << label << ": " << name << " written in place";
        EXPECT_EQ(now.st_mode, old.st_mode) << label << ": " << name;
    }
    EXPECT_EQ(ListDir(parent), namesBefore) << label;
}

void CheckInPlace(const std::vector<InPlaceOutput> &outputs)
{
    const std::string readF = ErrorText("Can't read input file.");
    const std::string writeF = ErrorText("Can't write to output file.");
    const std::string table = Table(24, 32, 56, 32, 88, 80, 4096);
    const InPlaceFault faults[] = {
        {"rejected input", Rejected(), OldOutput, {}, ErrorText("Input file is not a DOS EXE-file."),
         "in.exe: it begins with the bytes 5A 4D, not \"MZ\"", Untouched},
        {"input cut short in its code", CutShortInTheCode(), OldOutput, {},
         Table(24, 4096, 4120, 32, 4152, 80, 4096) + readF,
         "in.exe: the code ends at byte 4128 of a 2032-byte file", Untouched},
        {"input cut short in its data", EndsInsideTheData(), OldOutput, {},
         Table(24, 64, 88, 40000, 40088, 0, 4096) + readF,
         "in.exe: the data ends at byte 40096 of a 20096-byte file", Untouched},
        {"good input over a longer old output", MzFile(), LongOld, {}, table, "", Whole},
        InPlaceFault{"an I/O error on the second write", MzFile(), LongOld,
                     Strace("inject=write:error=EIO:when=2"), table + writeF,
                     "@: writing it: " + SystemText(EIO), Cut}
            .Keeping(24),
        {"a longer old output that cannot be cut to the new length", MzFile(), LongOld,
         Strace("inject=ftruncate:error=EIO"), table + writeF,
         "@: cutting it to its length: " + SystemText(EIO), Untouched},
        {"an output over the file-size limit", LongerCode(), OldOutput, Shell("ulimit -f 1"),
         Table(24, 8192, 8216, 32, 8248, 80, 4096) + writeF,
         "@: reserving 8248 bytes for it: " + SystemText(EFBIG), Untouched},
        InPlaceFault{"standard input and output closed by the caller", CutShortInTheCode(), OldOutput,
                     Shell("exec 0<&- 1>&-"), "", "in.exe: the code ends at byte 4128 of a 2032-byte file",
                     Untouched}
            .WithoutStandardOutput(),
        // The signal comes while the tracer holds the code's write, which completes first.
        InPlaceFault{"a fatal signal in the second write", MzFile(), LongOld, Held, "", "", Cut}
            .Keeping(24 + 32)
            .SignalledInTheSecondWrite(SIGTERM),
        InPlaceFault{"the C library's own signal in the second write, blocked", MzFile(), LongOld, Held, "",
                     "", Whole}
            .SignalledInTheSecondWrite(32),
        // Writing starts with the reservation: a signal there leaves the file as it was, its
        // time stamp too; one at the cut of a longer old file leaves none of its old bytes.
        InPlaceFault{"a fatal signal at the reservation", MzFile(), OldOutput,
                     Strace("inject=fallocate:signal=SIGTERM"), "", "", Untouched}
            .EndedBy(SIGTERM)
            .ByTheOwnerOnly(),
        InPlaceFault{"a fatal signal at the cut", MzFile(), LongOld, Strace("inject=ftruncate:signal=SIGTERM"),
                     "", "", Cut}
            .Keeping(0)
            .EndedBy(SIGTERM),
        // Another user's file is never reserved, which could move its time stamp for good:
        // its room is looked at instead.
        InPlaceFault{"a reservation that fails", LongerCode(), OldOutput, Strace("inject=fallocate:error=EIO"),
         Table(24, 8192, 8216, 32, 8248, 80, 4096) + writeF,
         "@: reserving 8248 bytes for it: " + SystemText(EIO), Untouched}
            .ByTheOwnerOnly(),
    };
    for (const InPlaceOutput &o : outputs) {
        for (const InPlaceFault &f : faults) {
            if ((!f.prefix.empty() && !HaveStrace()) || (f.byOwner && o.asNobody))
                continue;
            // qemu-user keeps the real-time signals and the C library's own for itself
            // (tests/cross.sh runs the tool under it).
            if (f.signal >= 32 && std::getenv("EXE2ZORM_EMULATED") != nullptr)
                continue;
            TempDir dir;
            chmod(dir.path.c_str(), 0755);
            WriteFile(dir / "in.exe", f.input.Build());
            o.make(dir, f.old);
            CheckInPlaceRun(dir, o, f);
        }
    }
}

const InPlaceOutput HardLinked = {"a file with a second name", false,
                                  [](const TempDir &d, const Bytes &old) {
                                      WriteFile(d / "out", old);
                                      link((d / "out").c_str(), (d / "twin").c_str());
                                  },
                                  "out", {"out", "twin"}};

TEST(PosixOutput, InPlaceOutputsKeepTheirBytesUntilWritingStarts)
{
    CheckInPlace({HardLinked});
}

TEST(OtherUsers, InPlaceOutputsKeepTheirBytesUntilWritingStarts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    ToolForOthers tool;
    CheckInPlace({
        {"a writable file in a directory that takes no new file", true,
         [](const TempDir &d, const Bytes &old) {
             mkdir((d / "fixed").c_str(), 0755);
             WriteFile(d / "fixed/out", old);
             chmod((d / "fixed/out").c_str(), 0666);
         },
         "fixed/out", {"fixed/out"}},
        {"another user's file in a sticky directory that others may not write", true,
         [](const TempDir &d, const Bytes &old) {
             mkdir((d / "shared").c_str(), 0);
             chown((d / "shared").c_str(), 0, NoGroup);
             chmod((d / "shared").c_str(), 01770);
             WriteFile(d / "shared/out", old);
             chmod((d / "shared/out").c_str(), 0666);
         },
         "shared/out", {"shared/out"}},
    });
}

// Without /dev/null (an empty /dev, as in some containers) the standard descriptors that the
// caller closed are filled all the same, with one that takes no byte: the output written
// in place never becomes standard output, and our own closed standard output is no output.
TEST(PosixMounts, ClosedStreamsWithoutTheNullDevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    if (std::system("command -v unshare >/dev/null") != 0)
        GTEST_SKIP() << "needs unshare";
    const char *bin = std::getenv("EXE2ZORM_BIN");
    if (TempDir().path.rfind("/dev/", 0) == 0 || (bin != nullptr && std::string(bin).rfind("/dev/", 0) == 0))
        GTEST_SKIP() << "the test's files lie under /dev, which it hides (tests/cross.sh puts them on /dev/shm)";
    auto noDev = [](const std::string &close) {
        return std::vector<std::string>{"unshare", "-m", "sh", "-c",
                                        "mount -t tmpfs none /dev && exec " + close + " \"$@\"", "sh"};
    };
    const InPlaceFault faults[] = {
        InPlaceFault{"rejected input, standard input and output closed", Rejected(), OldOutput,
                     noDev("0<&- 1>&-"), "", "in.exe: it begins with the bytes 5A 4D, not \"MZ\"", Untouched}
            .WithoutStandardOutput(),
        InPlaceFault{"good input, all three closed", MzFile(), LongOld, noDev("0<&- 1>&- 2>&-"), "", "", Whole}
            .WithoutStandardOutput(),
    };
    for (const InPlaceFault &f : faults) {
        TempDir dir;
        chmod(dir.path.c_str(), 0755);
        WriteFile(dir / "in.exe", f.input.Build());
        HardLinked.make(dir, f.old);
        CheckInPlaceRun(dir, HardLinked, f);
    }
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    RunResult run = RunTool(dir.path, {"in.exe", "/proc/self/fd/1"}, noDev("1>&-"));
    EXPECT_EQ(run.err, WhyLine("/proc/self/fd/1", "standard output or error, which is closed"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"in.exe"});
}

// A full file system: an output written in place that would need more room than there is
// gives up no byte, and keeps its time stamp, which a refused reservation moves on ext4; one
// that needs no more than it has converts. On tmpfs, and on ext4 where a loop device can
// be had.
TEST(PosixMounts, FullFileSystemInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    const std::string table = Table(24, 8192, 8216, 32, 8248, 80, 4096);
    const InPlaceFault faults[] = {
        {"old output shorter than the new one", LongerCode(), OldOutput, {},
         table + ErrorText("Can't write to output file."),
         "@: reserving 8248 bytes for it: " + SystemText(ENOSPC), Untouched},
        {"old output longer than the new one", LongerCode(), Bytes(20000, 'x'), {}, table, "",
         Whole},
    };
    // ext2 takes no reservation: its room is looked at before the first change.
    for (const char *fs : {"tmpfs", "ext4", "ext2"}) {
        for (const InPlaceFault &f : faults) {
            std::string label = std::string(fs) + ": " + f.name;
            TempDir dir;
            WriteFile(dir / "in.exe", f.input.Build());
            mkdir((dir / "full").c_str(), 0755);
            if (fs == std::string("tmpfs")) {
                ASSERT_EQ(mount("tmpfs", (dir / "full").c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0);
            } else {
                std::string image = dir / "fs.img";
                std::string make = "command -v mkfs." + std::string(fs) + " >/dev/null && truncate -s 2M '" +
                                   image + "' && mkfs." + fs + " -q -F -m 0 '" + image +
                                   "' && mount -o loop '" + image + "' '" + dir / "full" + "' 2>/dev/null";
                if (std::system(make.c_str()) != 0) {
                    std::cout << fs << " skipped: needs mkfs." << fs << " (e2fsprogs) and a loop device\n";
                    continue;
                }
                chmod((dir / "full").c_str(), 0755);
                std::remove(image.c_str());  // the mount keeps it open
            }
            WriteFile(dir / "full/out", f.old);
            link((dir / "full/out").c_str(), (dir / "full/twin").c_str());
            // An old time stamp, so that a moved one shows.
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            utimensat(AT_FDCWD, (dir / "full/out").c_str(), old, 0);
            // Every block taken.
            int filler = open((dir / "full/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            for (std::size_t size : {4096, 512, 1}) {
                const Bytes block(size, 'f');
                while (write(filler, block.data(), block.size()) > 0) {
                }
            }
            close(filler);
            CheckInPlaceRun(dir, {label.c_str(), false, nullptr, "full/out", {"full/out", "full/twin"}}, f);
            umount2((dir / "full").c_str(), MNT_DETACH);
        }
    }
    // ext2 of 1 KiB blocks with exactly free blocks left: the output (129 blocks of data) needs
    // an indirect block besides, which the room looked at counts too, with a margin. A run
    // that passes never runs out of room: 128 free blocks, enough for the data alone, once
    // cut the old output to a prefix.
    struct Room {
        int free;
        bool converts;
    };
    MzFile large;  // the longest output there is: 131080 bytes without a stack
    large.codeParas = 0xfff;
    large.dataLen = 0xffff;
    large.bssEnd = 0xffff;
    for (const Room &r : {Room{127, false}, Room{128, false}, Room{129, false}, Room{132, true}}) {
        std::string label = "ext2 with " + std::to_string(r.free) + " blocks free";
        TempDir dir;
        WriteFile(dir / "in.exe", large.Build());
        mkdir((dir / "full").c_str(), 0755);
        std::string image = dir / "fs.img";
        std::string make = "command -v mkfs.ext2 >/dev/null && truncate -s 4M '" + image +
                           "' && mkfs.ext2 -q -F -m 0 -b 1024 '" + image + "' && mount -o loop '" + image +
                           "' '" + dir / "full" + "' 2>/dev/null";
        if (std::system(make.c_str()) != 0) {
            std::cout << label << " skipped: needs mkfs.ext2 (e2fsprogs) and a loop device\n";
            break;
        }
        chmod((dir / "full").c_str(), 0755);
        std::remove(image.c_str());
        WriteFile(dir / "full/out", Bytes(1000, 'x'));
        link((dir / "full/out").c_str(), (dir / "full/twin").c_str());
        // Blocks of their own, one each, freed once everything else is taken.
        mkdir((dir / "full/spare").c_str(), 0755);
        for (int i = 0; i < r.free; i++)
            WriteFile(dir / ("full/spare/" + std::to_string(i)), Bytes(1024, 's'));
        int filler = open((dir / "full/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        for (std::size_t size : {4096, 1024}) {
            const Bytes block(size, 'f');
            while (write(filler, block.data(), block.size()) > 0) {
            }
        }
        close(filler);
        for (int i = 0; i < r.free; i++)
            std::remove((dir / ("full/spare/" + std::to_string(i))).c_str());
        sync();
        struct statvfs fs;
        ASSERT_EQ(statvfs((dir / "full").c_str(), &fs), 0);
        EXPECT_EQ(fs.f_bfree, static_cast<fsblkcnt_t>(r.free)) << label;
        std::string before = Listing(dir / "full");
        RunResult run = RunTool(dir.path, {"-s0", "in.exe", "full/out"});
        EXPECT_EQ(run.status, r.converts ? 0 : 1) << label << run.err;
        if (r.converts) {
            EXPECT_EQ(Status(dir / "full/twin").st_size, 131080) << label;
        } else {
            EXPECT_EQ(run.err, "exe2zorm: full/out: reserving 131080 bytes for it: " + SystemText(ENOSPC) + "\n")
                << label;
            EXPECT_EQ(Listing(dir / "full"), before) << label;
        }
        umount2((dir / "full").c_str(), MNT_DETACH);
    }
}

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

// The standard-error line goes out in one write, so that a failing write leaves no piece of
// it; a temporary that cannot be removed is named on a line of its own.
TEST(PosixOutput, StandardErrorLines)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    const std::string rejected = "exe2zorm: in.exe: it begins with the bytes 5A 4D, not \"MZ\"\n";
    {
        TempDir dir, trace;
        WriteFile(dir / "in.exe", Rejected().Build());
        std::vector<std::string> prefix = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-e",
                                           "trace=write", "-o", trace / "calls"};
        RunResult run = RunTool(dir.path, {"in.exe", "out"}, prefix);
        EXPECT_EQ(run.err, rejected);
        Bytes calls = ReadFile(trace / "calls");
        std::string text(calls.begin(), calls.end());
        std::size_t writes = 0;
        for (std::size_t at = text.find("write(2,"); at != std::string::npos; at = text.find("write(2,", at + 1))
            writes++;
        EXPECT_EQ(writes, 1u) << text;
    }
    {
        TempDir dir;
        WriteFile(dir / "in.exe", Rejected().Build());
        RunResult run = RunTool(dir.path, {"in.exe", "out"}, Strace("inject=unlinkat,unlink:error=EIO"));
        std::vector<std::string> names = ListDir(dir.path);
        ASSERT_EQ(names.size(), 2u);
        std::string temp = names[0];
        EXPECT_EQ(temp.rfind(TempPrefix, 0), 0u) << temp;
        EXPECT_EQ(run.err, rejected + "exe2zorm: out: cannot remove its temporary " + temp + ": " +
                               SystemText(EIO) + "\n");
        EXPECT_EQ(run.status, 1);
    }
    {
        // A rename that fails: its own line first, then the temporary that could not be
        // removed; one that is gone already is not named.
        for (bool gone : {false, true}) {
            TempDir dir;
            WriteFile(dir / "in.exe", MzFile().Build());
            WriteFile(dir / "out", OldOutput);
            std::vector<std::string> prefix = Strace("inject=rename,renameat,renameat2:error=EIO");
            prefix.insert(prefix.end(), {"-e", gone ? "inject=unlinkat,unlink:error=ENOENT"
                                                    : "inject=unlinkat,unlink:error=EPERM"});
            RunResult run = RunTool(dir.path, {"in.exe", "out"}, prefix);
            std::vector<std::string> names = ListDir(dir.path);
            std::string temp = names.size() == 3 ? names[0] : "";
            std::string renaming = "exe2zorm: out: renaming the temporary over it: " + SystemText(EIO) + "\n";
            EXPECT_EQ(run.err, gone ? renaming
                                    : renaming + "exe2zorm: out: cannot remove its temporary " + temp + ": " +
                                          SystemText(EPERM) + "\n");
            EXPECT_EQ(run.status, 1);
        }
    }
    {
        // A raw C1 byte (0x9B, an 8-bit terminal's CSI) and the controls that reorder text
        // (U+202E, U+2066) are shown as ?; other characters of UTF-8 stay, a C1 byte within
        // one (U+0101 is C4 81) too.
        TempDir dir;
        RunResult run = RunTool(dir.path, {"a\x9b" "2Jb\xe2\x80\xae" "c\xe2\x81\xa6" "d\xc4\x81\xe2\x80\xa9.exe", "out"});
        EXPECT_EQ(run.err, "exe2zorm: a?2Jb?c?d\xc4\x81?.exe: cannot open it: " + SystemText(ENOENT) + "\n");
    }
    {
        // Only well-formed UTF-8 is a character: an overlong form (of ESC, CSI, a line feed),
        // a surrogate or a code point past U+10FFFF is bytes, each C1 byte among them shown
        // as ?; the marks that reorder text (U+200E, U+200F, U+061C) are ? as well.
        const std::pair<std::string, std::string> names[] = {
            {"a\xe0\x80\x9b" "2Jb", "a\xe0??2Jb"},
            {"a\xf0\x80\x80\x9b" "2Jb", "a\xf0???2Jb"},
            {"a\xe0\x80\x8a" "exe2zorm: forged", "a\xe0??exe2zorm: forged"},
            {"a\xed\xa0\x80" "b", "a\xed\xa0?b"},
            {"a\xf4\x90\x80\x80" "b", "a\xf4???b"},
            {"a\xe2\x80\x8e" "b\xe2\x80\x8f" "c\xd8\x9c" "d", "a?b?c?d"},
            {"a\xed\x9f\xbf" "b\xf4\x8f\xbf\xbf" "c\xe0\xa0\x80" "d\xf0\x90\x80\x80",
             "a\xed\x9f\xbf" "b\xf4\x8f\xbf\xbf" "c\xe0\xa0\x80" "d\xf0\x90\x80\x80"},
        };
        for (const auto &name : names) {
            TempDir dir;
            RunResult run = RunTool(dir.path, {name.first + ".exe", "out"});
            EXPECT_EQ(run.err, "exe2zorm: " + name.second + ".exe: cannot open it: " + SystemText(ENOENT) + "\n")
                << name.second;
        }
    }
    {
        // A name with a line break, or any other control character, stays on its line.
        TempDir dir;
        RunResult run = RunTool(dir.path, {"no\nexe2zorm: forged\t\xc2\x9b" "2J\xe2\x80\xa8\xd0\x9f.exe", "out"});
        EXPECT_EQ(run.err, "exe2zorm: no?exe2zorm: forged??2J?\xd0\x9f.exe: cannot open it: " +
                               SystemText(ENOENT) + "\n");
        EXPECT_EQ(run.status, 1);
    }
}

// The tool under gdb, which runs commands as it stops; a fault the tool meets is its own.
// LeakSanitizer, in a sanitizer build, cannot work under a debugger either.
std::vector<std::string> UnderGdb(const std::vector<std::string> &commands)
{
    std::vector<std::string> words = {"env", "ASAN_OPTIONS=detect_leaks=0", "gdb", "-q", "-nx", "-batch",
                                      "-ex", "handle SIGSEGV nostop noprint pass"};
    for (const std::string &command : commands)
        words.insert(words.end(), {"-ex", command});
    words.push_back("--args");
    return words;
}

bool HaveGdb()
{
    return std::system("command -v gdb >/dev/null") == 0 && std::getenv("EXE2ZORM_EMULATED") == nullptr;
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

// A good input in dir, and nobody's old output sub/out of mode in nobody's directory sub.
void MakeNobodysOutput(const TempDir &dir, mode_t mode)
{
    chmod(dir.path.c_str(), 0755);
    WriteFile(dir / "in.exe", MzFile().Build());
    mkdir((dir / "sub").c_str(), 0755);
    chown((dir / "sub").c_str(), Nobody, NoGroup);
    WriteFile(dir / "sub/out", OldOutput);
    chown((dir / "sub/out").c_str(), Nobody, NoGroup);
    chmod((dir / "sub/out").c_str(), mode);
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

// An old output that is immutable or append-only can be neither replaced nor rewritten:
// it is refused before the input is analysed. Other file flags are not carried over.
TEST(PosixMounts, ImmutableAndAppendOnlyOutputsAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "setting file flags needs root";
    if (std::system("command -v chattr >/dev/null") != 0)
        GTEST_SKIP() << "needs chattr (Debian package e2fsprogs)";
    for (const char *flag : {"+i", "+a"}) {
        TempDir dir;
        WriteFile(dir / "in.exe", MzFile().Build());
        mkdir((dir / "sub").c_str(), 0755);
        WriteFile(dir / "sub/out", OldOutput);
        std::string chattr = "chattr " + std::string(flag) + " '" + dir / "sub/out" + "' 2>/dev/null";
        if (std::system(chattr.c_str()) != 0)
            GTEST_SKIP() << "the test directory's file system keeps no file flags: " << dir.path;
        std::string before = Listing(dir.path);
        RunResult run = RunTool(dir.path, {"in.exe", "sub/out"});
        std::string after = Listing(dir.path);
        std::system(("chattr -i -a '" + dir / "sub/out" + "'").c_str());
        EXPECT_EQ(run.out, Banner + ErrorText("Can't open output file.")) << flag << run.err;
        EXPECT_EQ(run.status, 1) << flag;
        EXPECT_EQ(after, before) << flag;
    }
    // Written in place, as a file with a second name or one named through /proc is, the
    // reason is the same.
    for (const char *flag : {"+i", "+a"}) {
        for (const char *output : {"sub/out", "/proc/self/fd/5"}) {
            TempDir dir;
            WriteFile(dir / "in.exe", MzFile().Build());
            mkdir((dir / "sub").c_str(), 0755);
            WriteFile(dir / "sub/out", OldOutput);
            link((dir / "sub/out").c_str(), (dir / "sub/twin").c_str());
            if (std::system(("chattr " + std::string(flag) + " '" + dir / "sub/out" + "'").c_str()) != 0)
                continue;
            std::string before = Listing(dir.path);
            RunResult run = RunTool(dir.path, {"in.exe", output}, Shell("exec 5<sub/out"));
            std::string after = Listing(dir.path);
            std::system(("chattr -i -a '" + dir / "sub/out" + "'").c_str());
            EXPECT_EQ(run.err, WhyLine(output, "an immutable or append-only file")) << flag << output;
            EXPECT_EQ(run.status, 1) << flag << output;
            EXPECT_EQ(after, before) << flag << output;
        }
    }
    // The same for a user's own append-only file that they may not read, in their own
    // directory: its flags are seen without opening it.
    ToolForOthers tool;
    TempDir dir;
    MakeNobodysOutput(dir, 0200);
    if (std::system(("chattr +a '" + dir / "sub/out" + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the test directory's file system keeps no file flags: " << dir.path;
    std::string before = Listing(dir.path);
    RunResult run = RunTool(dir.path, {"in.exe", "sub/out"}, AsUser(Nobody, NoGroup));
    std::string after = Listing(dir.path);
    std::system(("chattr -a '" + dir / "sub/out" + "'").c_str());
    EXPECT_EQ(run.out, Banner + ErrorText("Can't open output file.")) << run.err;
    EXPECT_EQ(run.err, WhyLine("sub/out", "an immutable or append-only file"));
    EXPECT_EQ(after, before);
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

// Two conversions into one output written in place: the later one waits while the earlier
// one, held in its first write, writes; then it writes its own whole output over it. Never
// the bytes of both.
TEST(PosixOutput, ConversionsIntoOneOutputInPlace)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    TempDir dir, first, second;
    MzFile longer;
    longer.codeParas = 0x40;
    WriteFile(dir / "long.exe", longer.Build());
    WriteFile(dir / "short.exe", MzFile().Build());
    WriteFile(dir / "out", OldOutput);
    link((dir / "out").c_str(), (dir / "twin").c_str());
    int held = StartTool(dir.path, {"long.exe", "out"},
                         Strace("inject=write:delay_enter=1000000:when=1", "out"), first.path);
    bool caught = WaitUntil([&] {
        int tool = TracedTool(held);
        return tool > 0 && StoppedIn(tool) == SYS_write;
    }, 500);
    EXPECT_TRUE(caught) << "the first conversion was never held in its first write";
    RunResult later = RunTool(dir.path, {"short.exe", "out"});
    RunResult earlier = FinishTool(held, first.path);
    EXPECT_EQ(earlier.status, 0) << earlier.err;
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(HexDump(ReadFile(dir / "out")), MzFileOutput);
    EXPECT_EQ(Status(dir / "twin").st_ino, Status(dir / "out").st_ino);
}

// A lock that another program holds on an output written in place, a reader's lock too,
// holds the conversion off, two seconds at most; the reason says so, and nothing changes.
TEST(PosixOutput, LockedByAnotherProgram)
{
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "out", OldOutput);
    link((dir / "out").c_str(), (dir / "twin").c_str());
    int reader = open((dir / "out").c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(reader, F_OFD_SETLK, &lock), 0);
    std::string before = Listing(dir.path);
    RunResult run = RunTool(dir.path, {"in.exe", "out"});
    close(reader);
    EXPECT_EQ(run.out, Banner + Table(24, 32, 56, 32, 88, 80, 4096) + ErrorText("Can't write to output file."));
    EXPECT_EQ(run.err, "exe2zorm: out: locked by another program\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Listing(dir.path), before);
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
