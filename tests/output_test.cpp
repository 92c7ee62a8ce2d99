// The output's name after a failure: a failed conversion, or a fault of the system on the
// way, leaves it exactly as it was, and the lines on standard error say why; a successful
// conversion replaces the file it names.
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

// In a directory whose names may not change (chattr +a: a file may be made there, but never
// renamed nor removed; +i: not even made) no temporary is made. The old output is written
// in place, as where no new file may be made; a new name is refused before the analysis.
// Nothing is left beside the output either way, also where SIGTERM ends the run at its
// first write.
TEST(PosixMounts, AppendOnlyDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "setting file flags needs root";
    if (std::system("command -v chattr >/dev/null") != 0)
        GTEST_SKIP() << "needs chattr (Debian package e2fsprogs)";
    const Bytes converted = Converted(MzFile().Build());
    for (const char *flag : {"+a", "+i"}) {
        for (const char *output : {"sub/out", "sub/new"}) {
            for (bool signalled : {false, true}) {
                std::string label = std::string(flag) + " " + output + (signalled ? ", SIGTERM" : "");
                TempDir dir;
                WriteFile(dir / "in.exe", MzFile().Build());
                mkdir((dir / "sub").c_str(), 0755);
                WriteFile(dir / "sub/out", OldOutput);
                ino_t inode = Status(dir / "sub/out").st_ino;
                if (std::system(("chattr " + std::string(flag) + " '" + dir / "sub" + "' 2>/dev/null").c_str()) != 0)
                    GTEST_SKIP() << "the test directory's file system keeps no file flags: " << dir.path;
                RunResult run = RunTool(dir.path, {"in.exe", output},
                                        signalled ? Strace("inject=write:signal=SIGTERM:when=1")
                                                  : std::vector<std::string>{});
                std::vector<std::string> names = ListDir(dir / "sub");
                std::system(("chattr -i -a '" + dir / "sub" + "'").c_str());
                EXPECT_EQ(names, std::vector<std::string>{"out"}) << label;
                EXPECT_EQ(Status(dir / "sub/out").st_ino, inode) << label;
                Bytes now = ReadFile(dir / "sub/out");
                if (output == std::string("sub/new")) {
                    EXPECT_EQ(now, OldOutput) << label;
                    if (!signalled) {
                        EXPECT_EQ(run.status, 1) << label;
                        EXPECT_EQ(run.out, Banner + ErrorText("Can't open output file.")) << label;
                        EXPECT_EQ(run.err, WhyLine(output, "a new file in an immutable or append-only directory"))
                            << label;
                    }
                } else if (!signalled) {
                    EXPECT_EQ(run.status, 0) << label << run.err;
                    EXPECT_EQ(now, converted) << label;
                } else {
                    // Cut to what was written: a part of the new output, never old bytes after it.
                    EXPECT_NE(run.status, 0) << label;
                    EXPECT_LE(now.size(), converted.size()) << label;
                    EXPECT_EQ(now, Bytes(converted.begin(), converted.begin() + now.size())) << label;
                }
            }
        }
    }
}

// A directory that takes no new file, for a user who may not write it (EACCES) or by a rule
// that forbids new names (EPERM): the old output is written in place.
TEST(PosixOutput, DirectoryThatTakesNoNewFile)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    CheckTempFaults({
        {"a directory that may not be written", Strace("inject=openat:error=EACCES:when=1", "{sub}"), WrittenInPlace},
        {"a directory that forbids new names", Strace("inject=openat:error=EPERM:when=1", "{sub}"), WrittenInPlace},
    });
}

// A file system without access-control lists (vfat, ext2 mounted noacl) has none to remove
// from the temporary: the old output is replaced as anywhere else.
TEST(PosixOutput, FileSystemWithoutAccessLists)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    CheckTempFaults({{"no access-control lists", Strace("inject=fremovexattr:error=EOPNOTSUPP"), Replaced}});
}

}  // namespace
