// Outputs written in place, which a new file cannot stand in for: they keep their bytes
// until writing starts, room for the whole output is there before the first byte changes,
// and a fault after that leaves what was written and nothing after it. Two conversions into
// one such file take turns, and a lock that another program holds is waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "posix_support.h"

namespace {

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

// A fresh file system, made by the mkfs command line (e2fsprogs, xfsprogs) on an image of size,
// mounted at dir/full of mode 0755; false, having said so, where it cannot be.
bool MountFresh(const TempDir &dir, const std::string &mkfs, const char *size, const std::string &label)
{
    mkdir((dir / "full").c_str(), 0755);
    std::string image = dir / "fs.img";
    std::string tool = mkfs.substr(0, mkfs.find(' '));
    std::string make = "command -v " + tool + " >/dev/null && truncate -s " + size + " '" + image + "' && " + mkfs +
                       " '" + image + "' 2>/dev/null && mount -o loop '" + image + "' '" + dir / "full" +
                       "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) {
        std::cout << label << " skipped: needs " << tool << " and a loop device\n";
        return false;
    }
    chmod((dir / "full").c_str(), 0755);
    std::remove(image.c_str());  // the mount keeps it open
    return true;
}

// Takes every block left on the file system of path, writing path in pieces of each size
// in turn until none more fits.
void FillUp(const std::string &path, std::initializer_list<std::size_t> sizes)
{
    int filler = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    for (std::size_t size : sizes) {
        const Bytes block(size, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
    }
    close(filler);
}

// Leaves exactly free blocks that every user may use on the file system at dir/full, each
// one apart from the others: it is filled up, then single blocks of block bytes are
// punched out of the filler, one in every two. False where it cannot be brought to that.
bool LeaveSingleBlocks(const TempDir &dir, std::size_t block, fsblkcnt_t free)
{
    std::string full = dir / "full";
    struct statvfs fs;
    if (statvfs(full.c_str(), &fs) != 0)
        return false;
    fsblkcnt_t keptBack = fs.f_bfree - fs.f_bavail;  // for root, and the file system's own
    FillUp(full + "/filler", {4096, block});
    int filler = open((full + "/filler").c_str(), O_WRONLY);
    off_t at = static_cast<off_t>(block), end = Status(full + "/filler").st_size;
    while (at < end) {
        syncfs(filler);
        if (statvfs(full.c_str(), &fs) != 0 || fs.f_bavail >= free)
            break;
        fsblkcnt_t more = fs.f_bavail > 0 ? free - fs.f_bavail
                                          : free + keptBack - (fs.f_bfree < keptBack ? fs.f_bfree : keptBack);
        for (fsblkcnt_t i = 0; i < more && at < end; i++, at += 2 * static_cast<off_t>(block))
            if (fallocate(filler, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(block)) != 0)
                at = end;
    }
    close(filler);
    return fs.f_bavail == free;
}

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
        // Written in place, it is put on disk before success is reported, as a replacement is.
        InPlaceFault{"a write-back that fails", MzFile(), OldOutput, Strace("inject=fdatasync:error=EIO"),
                     table + writeF, "@: putting it on disk: " + SystemText(EIO), Cut}
            .Keeping(88),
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
    // The room is looked at before the first change wherever the output is written in
    // place, reserved or not: room for the whole new output and the margin, even where the
    // old one is longer, for a reservation over its blocks may promise nothing (btrfs).
    const InPlaceFault faults[] = {
        {"old output shorter than the new one", LongerCode(), OldOutput, {},
         table + ErrorText("Can't write to output file."),
         "@: reserving 8248 bytes for it: " + SystemText(ENOSPC), Untouched},
        {"old output longer than the new one", LongerCode(), Bytes(20000, 'x'), {},
         table + ErrorText("Can't write to output file."),
         "@: reserving 8248 bytes for it: " + SystemText(ENOSPC), Untouched},
    };
    for (const char *fs : {"tmpfs", "ext4", "ext2"}) {
        for (const InPlaceFault &f : faults) {
            std::string label = std::string(fs) + ": " + f.name;
            TempDir dir;
            WriteFile(dir / "in.exe", f.input.Build());
            if (fs == std::string("tmpfs")) {
                mkdir((dir / "full").c_str(), 0755);
                ASSERT_EQ(mount("tmpfs", (dir / "full").c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0);
            } else if (!MountFresh(dir, "mkfs." + std::string(fs) + " -q -F -m 0", "2M", fs)) {
                continue;
            }
            WriteFile(dir / "full/out", f.old);
            link((dir / "full/out").c_str(), (dir / "full/twin").c_str());
            // An old time stamp, so that a moved one shows.
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            utimensat(AT_FDCWD, (dir / "full/out").c_str(), old, 0);
            FillUp(dir / "full/filler", {4096, 512, 1});  // every block taken
            CheckInPlaceRun(dir, {label.c_str(), false, nullptr, "full/out", {"full/out", "full/twin"}}, f);
            umount2((dir / "full").c_str(), MNT_DETACH);
        }
    }
    // ext2 of 1 KiB blocks with exactly free blocks left: the room looked at is the whole
    // output and the margin that no file system's bookkeeping uses up. What the old output
    // holds is not taken off, for its status cannot tell which of its blocks hold data: a
    // block of extended attributes (kept in a block of its own where inodes are small, and
    // hidden from all but root as "trusted.*") counts too, and may stand in for a hole.
    // Enough converts; one fewer is refused untouched, never cut to a prefix.
    struct Room {
        int free;
        bool converts;
        const MzFile *input;
        std::size_t old;
        long long length;
        const char *attribute = nullptr;  // on the old output
        bool asNobody = false;            // whose the old output is, and who runs the tool
        long hole = -1;                   // where the old output has a hole of one block
    };
    MzFile large;  // the longest output there is: 131080 bytes without a stack
    large.codeParas = 0xfff;
    large.dataLen = 0xffff;
    large.bssEnd = 0xffff;
    MzFile small;  // 104 bytes
    small.codeParas = 3;
    // The margin of 256 KiB: 385 blocks for the longest output, 257 for the short one.
    // Exactly enough for the data and ext2's indirect block, 130, converted before it.
    const Room rooms[] = {{128, false, &large, 1000, 131080},
                          {129, false, &large, 1000, 131080},
                          {130, false, &large, 1000, 131080},
                          {132, false, &large, 1000, 131080},
                          {384, false, &large, 1000, 131080},
                          {385, true, &large, 1000, 131080},
                          {0, false, &small, 100, 104},
                          {1, false, &small, 100, 104},
                          {256, false, &small, 100, 104},
                          {257, true, &small, 100, 104},
                          {129, false, &large, 1000, 131080, "user.note"},
                          {130, false, &large, 1000, 131080, "user.note"},
                          {385, true, &large, 1000, 131080, "user.note"},
                          {129, false, &large, 1000, 131080, "trusted.note", true},
                          {130, false, &large, 1000, 131080, "trusted.note", true},
                          {385, true, &large, 1000, 131080, "trusted.note", true},
                          {129, false, &large, 131080, 131080, nullptr, false, 65536},
                          {130, false, &large, 131080, 131080, nullptr, false, 65536},
                          {385, true, &large, 131080, 131080, nullptr, false, 65536}};
    ToolForOthers forOthers;
    for (const Room &r : rooms) {
        std::string label = "ext2 with " + std::to_string(r.free) + " blocks free, " +
                            std::to_string(r.old) + " bytes to " + std::to_string(r.length) +
                            (r.attribute != nullptr ? std::string(", with ") + r.attribute : "") +
                            (r.asNobody ? ", nobody's" : "") + (r.hole >= 0 ? ", with a hole" : "");
        TempDir dir;
        WriteFile(dir / "in.exe", r.input->Build());
        if (!MountFresh(dir, std::string("mkfs.ext2 -q -F -m 0 -b 1024") + (r.attribute != nullptr ? " -I 128" : ""),
                        "4M", label))
            break;
        WriteFile(dir / "full/out", Bytes(r.old, 'x'));
        if (r.hole >= 0) {
            ASSERT_EQ(truncate((dir / "full/out").c_str(), r.hole), 0);
            int fd = open((dir / "full/out").c_str(), O_WRONLY);
            const Bytes rest(r.old - static_cast<std::size_t>(r.hole) - 1024, 'x');
            ASSERT_EQ(pwrite(fd, rest.data(), rest.size(), r.hole + 1024), static_cast<ssize_t>(rest.size()));
            close(fd);
        }
        if (r.attribute != nullptr) {
            ASSERT_EQ(setxattr((dir / "full/out").c_str(), r.attribute, "kept", 4, 0), 0) << label;
        }
        if (r.asNobody) {
            ASSERT_EQ(chown((dir / "full/out").c_str(), Nobody, NoGroup), 0);
        }
        link((dir / "full/out").c_str(), (dir / "full/twin").c_str());
        // Blocks of their own, one each, freed once everything else is taken.
        mkdir((dir / "full/spare").c_str(), 0755);
        for (int i = 0; i < r.free; i++)
            WriteFile(dir / ("full/spare/" + std::to_string(i)), Bytes(1024, 's'));
        FillUp(dir / "full/filler", {4096, 1024});
        for (int i = 0; i < r.free; i++)
            std::remove((dir / ("full/spare/" + std::to_string(i))).c_str());
        sync();
        struct statvfs fs;
        ASSERT_EQ(statvfs((dir / "full").c_str(), &fs), 0);
        EXPECT_EQ(fs.f_bfree, static_cast<fsblkcnt_t>(r.free)) << label;
        std::string before = Listing(dir / "full");
        if (r.asNobody)
            chmod(dir.path.c_str(), 0755);
        RunResult run = RunTool(dir.path, {"-s0", "in.exe", "full/out"},
                                r.asNobody ? AsUser(Nobody, NoGroup) : std::vector<std::string>{});
        EXPECT_EQ(run.status, r.converts ? 0 : 1) << label << run.err;
        if (r.converts) {
            EXPECT_EQ(Status(dir / "full/twin").st_size, r.length) << label;
        } else {
            EXPECT_EQ(run.err, "exe2zorm: full/out: reserving " + std::to_string(r.length) +
                                   " bytes for it: " + SystemText(ENOSPC) + "\n")
                << label;
            EXPECT_EQ(Listing(dir / "full"), before) << label;
        }
        umount2((dir / "full").c_str(), MNT_DETACH);
    }
    // The blocks kept back are not counted, for root neither: whether it may use them
    // depends on what it may do (CAP_SYS_RESOURCE) and on whom tune2fs named. Here half the
    // file system is kept back, and another user took all the rest.
    {
        TempDir dir;
        WriteFile(dir / "in.exe", large.Build());
        if (MountFresh(dir, "mkfs.ext2 -q -F -m 50 -b 1024", "4M", "blocks kept back")) {
            chmod(dir.path.c_str(), 0755);
            chmod((dir / "full").c_str(), 0777);
            WriteFile(dir / "full/out", Bytes(1000, 'x'));
            link((dir / "full/out").c_str(), (dir / "full/twin").c_str());
            std::string filler = dir / "full/filler";
            std::string fill = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cat /dev/zero > " + filler +
                               "; dd if=/dev/zero bs=1k oflag=append conv=notrunc of=" + filler + "' 2>/dev/null";
            (void)std::system(fill.c_str());
            sync();
            struct statvfs fs;
            ASSERT_EQ(statvfs((dir / "full").c_str(), &fs), 0);
            ASSERT_EQ(fs.f_bavail, 0u);
            ASSERT_GT(fs.f_bfree, 200u);  // enough for the output, were they root's to use
            std::string before = Listing(dir / "full");
            RunResult run = RunTool(dir.path, {"-s0", "in.exe", "full/out"});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err, "exe2zorm: full/out: reserving 131080 bytes for it: " + SystemText(ENOSPC) + "\n");
            EXPECT_EQ(Listing(dir / "full"), before);
            umount2((dir / "full").c_str(), MNT_DETACH);
        }
    }
    // An old output as long as the new one, with a hole and blocks kept past its end
    // (fallocate's KEEP_SIZE): its status counts as many blocks as a whole file's, yet
    // writing it needs new ones. It is reserved like any other, and refused untouched.
    {
        TempDir dir;
        WriteFile(dir / "in.exe", large.Build());
        if (MountFresh(dir, "mkfs.ext4 -q -F -m 0 -b 1024", "4M", "blocks past the end")) {
            WriteFile(dir / "full/out", Bytes(131080, 'x'));
            int fd = open((dir / "full/out").c_str(), O_WRONLY);
            ASSERT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 65536, 4096), 0);
            ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 131080, 16384), 0);
            close(fd);
            link((dir / "full/out").c_str(), (dir / "full/twin").c_str());
            FillUp(dir / "full/filler", {4096, 1024});
            sync();
            std::string before = Listing(dir / "full");
            RunResult run = RunTool(dir.path, {"-s0", "in.exe", "full/out"});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err, "exe2zorm: full/out: reserving 131080 bytes for it: " + SystemText(ENOSPC) + "\n");
            EXPECT_EQ(Listing(dir / "full"), before);
            umount2((dir / "full").c_str(), MNT_DETACH);
        }
    }
    // btrfs copies on write: a reservation over the blocks the old output has already
    // succeeds and reserves nothing, so the writes would need room that is not there. Root's
    // own output, reserved, is refused untouched all the same where the room is short.
    {
        TempDir dir;
        WriteFile(dir / "in.exe", large.Build());
        if (MountFresh(dir, "mkfs.btrfs -q -f", "300M", "btrfs")) {
            const Bytes old(131080, 'o');
            WriteFile(dir / "full/out", old);
            link((dir / "full/out").c_str(), (dir / "full/twin").c_str());
            FillUp(dir / "full/filler", {65536, 4096});
            sync();
            struct statvfs fs;
            ASSERT_EQ(statvfs((dir / "full").c_str(), &fs), 0);
            EXPECT_LT(fs.f_bavail * fs.f_frsize, 131080u + 4 * 65536u);
            std::string before = Listing(dir / "full");
            RunResult run = RunTool(dir.path, {"-s0", "in.exe", "full/out"});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err, "exe2zorm: full/out: reserving 131080 bytes for it: " + SystemText(ENOSPC) + "\n");
            EXPECT_EQ(ReadFile(dir / "full/twin"), old);
            EXPECT_EQ(Listing(dir / "full"), before);
            umount2((dir / "full").c_str(), MNT_DETACH);
        }
    }
    // Another user's file with a second name, never reserved (its time stamps could not be
    // put back), on file systems that map data otherwise than ext2: ext4's extents (1 KiB
    // blocks, with inline_data, and as mkfs makes it, with delayed allocation) and XFS's
    // records. The free room lies in single blocks, each a piece of its own: 130 blocks hold
    // the data and ext2's indirect block, not the extents. Within the margin it is refused
    // untouched; past it the output converts. Not btrfs: holes punched in a full one give
    // back no room that it reports (its f_bavail stays 0 while its metadata is full).
    struct Mapped {
        const char *label;
        const char *mkfs;
        const char *size;
        fsblkcnt_t block;
    };
    const Mapped mapped[] = {{"ext4 with inline_data", "mkfs.ext4 -q -F -m 0 -b 1024 -O inline_data", "4M", 1024},
                             {"ext4 as mkfs makes it", "mkfs.ext4 -q -F", "4M", 1024},
                             {"XFS", "mkfs.xfs -q -f -b size=1024", "300M", 1024}};
    const Bytes owners(47, 'o');
    for (const Mapped &m : mapped) {
        fsblkcnt_t ext2 = (131080 + m.block - 1) / m.block + 1;  // data and one indirect block
        fsblkcnt_t margin = (131080 + 4 * 65536 + m.block - 1) / m.block;
        for (fsblkcnt_t free : {ext2, margin - 1, margin}) {
            bool converts = free == margin;
            std::string label = std::string(m.label) + ", " + std::to_string(free) + " single blocks free";
            TempDir dir;
            chmod(dir.path.c_str(), 0755);
            WriteFile(dir / "in.exe", large.Build());
            if (!MountFresh(dir, m.mkfs, m.size, label))
                break;
            WriteFile(dir / "full/out", owners);
            chmod((dir / "full/out").c_str(), 0666);
            link((dir / "full/out").c_str(), (dir / "full/twin").c_str());
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            utimensat(AT_FDCWD, (dir / "full/out").c_str(), old, 0);
            bool ready = LeaveSingleBlocks(dir, m.block, free);
            EXPECT_TRUE(ready) << label;
            if (ready) {
                RunResult run = RunTool(dir.path, {"-s0", "in.exe", "full/out"}, AsUser(Nobody, NoGroup));
                struct stat after = Status(dir / "full/out");
                if (converts) {
                    EXPECT_EQ(run.status, 0) << label << run.err;
                    EXPECT_EQ(after.st_size, 131080) << label;
                } else {
                    EXPECT_EQ(run.status, 1) << label;
                    EXPECT_EQ(run.err, "exe2zorm: full/out: reserving 131080 bytes for it: " + SystemText(ENOSPC) + "\n")
                        << label;
                    EXPECT_EQ(ReadFile(dir / "full/twin"), owners) << label;
                    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000) << label;
                }
            }
            umount2((dir / "full").c_str(), MNT_DETACH);
        }
    }
}

// An extent size hint (XFS's extsize, set on the directory and inherited by its files)
// makes each allocation that large: the hint is added to the margin. Nobody writes uid
// 1000's file with a second name, not reserved, with room for the margin alone.
TEST(PosixMounts, ExtentSizeHintInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    if (std::getenv("EXE2ZORM_EMULATED") != nullptr)
        GTEST_SKIP() << "qemu-user does not pass on the ioctl that reads the hint";
    if (std::system("command -v xfs_io >/dev/null") != 0)
        GTEST_SKIP() << "needs xfs_io (Debian package xfsprogs)";
    ToolForOthers forOthers;
    MzFile large;  // 131080 bytes
    large.codeParas = 0xfff;
    large.dataLen = 0xffff;
    large.bssEnd = 0xffff;
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    WriteFile(dir / "in.exe", large.Build());
    if (!MountFresh(dir, "mkfs.xfs -q -f -b size=1024", "300M", "XFS with an extent size hint"))
        return;
    mkdir((dir / "full/hinted").c_str(), 0755);  // the filler beside it takes no hint
    ASSERT_EQ(std::system(("xfs_io -c 'extsize 4m' '" + dir / "full/hinted" + "'").c_str()), 0);
    const Bytes owners(47, 'o');
    WriteFile(dir / "full/hinted/out", owners);
    ASSERT_EQ(chown((dir / "full/hinted/out").c_str(), 1000, 1000), 0);
    chmod((dir / "full/hinted/out").c_str(), 0666);
    link((dir / "full/hinted/out").c_str(), (dir / "full/hinted/twin").c_str());
    ASSERT_TRUE(LeaveSingleBlocks(dir, 1024, (131080 + 4 * 65536 + 1023) / 1024));
    RunResult run = RunTool(dir.path, {"-s0", "in.exe", "full/hinted/out"}, AsUser(Nobody, NoGroup));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "exe2zorm: full/hinted/out: reserving 131080 bytes for it: " + SystemText(ENOSPC) + "\n");
    EXPECT_EQ(ReadFile(dir / "full/hinted/twin"), owners);
    umount2((dir / "full").c_str(), MNT_DETACH);
}

// A failure in writing in place whose cut to what was written fails too: the new bytes are
// followed by old ones, and a line after the failure's says so.
TEST(PosixOutput, FailedCutIsTold)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    TempDir dir;
    WriteFile(dir / "in.exe", MzFile().Build());
    const Bytes old(60, 'o');  // shorter than the new output: no cut before writing
    WriteFile(dir / "out", old);
    link((dir / "out").c_str(), (dir / "twin").c_str());
    RunResult run = RunTool(dir.path, {"in.exe", "out"},
                            {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", "/dev/null", "-e",
                             "inject=write:error=EIO:when=2", "-e", "inject=ftruncate:error=EIO", "-P", dir / "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "exe2zorm: out: writing it: " + SystemText(EIO) +
                           "\nexe2zorm: out: old bytes follow the new ones, for it cannot be cut to what was "
                           "written: " + SystemText(EIO) + "\n");
    Bytes now = ReadFile(dir / "twin");
    ASSERT_EQ(now.size(), old.size());
    EXPECT_EQ(Bytes(now.begin() + 24, now.end()), Bytes(old.begin() + 24, old.end()));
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

}  // namespace
