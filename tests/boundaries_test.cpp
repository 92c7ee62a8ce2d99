// The edges that a promise rests on: each edge of the ranges that the standard-error line
// shows as "?", each refusal's reason word for word, and the rows for faults that nothing
// else would catch: write held back from an access-control list's entries, the temporary
// closed to others until it has the old mode and of one file's attributes, the file-size
// limit's edge, files in another user's directory, the longest name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "exe2zorm.h"
#include "posix_support.h"

namespace {

// The line that ShowWhy writes for an argument that is not an option, read back from
// standard error.
std::string LineFor(const std::string &argument)
{
    std::FILE *capture = std::tmpfile();
    if (capture == nullptr)
        return "no temporary file";
    (void)std::fflush(stderr);
    int saved = dup(2);
    (void)dup2(fileno(capture), 2);
    WhyText(RsnNotOption, argument.c_str());
    ShowWhy();
    (void)std::fflush(stderr);
    (void)dup2(saved, 2);
    close(saved);
    Why(RsnNone);
    std::string line;
    std::rewind(capture);
    for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture))
        line += static_cast<char>(c);
    std::fclose(capture);
    return line;
}

// Bytes as a reader of a failed row wants them: printable ASCII as it is, the rest in hex.
std::string Shown(const std::string &bytes)
{
    std::string shown;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        shown += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, ch) : std::string(hex);
    }
    return shown;
}

std::string Utf8(unsigned code)
{
    std::string s;
    if (code < 0x80) {
        s += static_cast<char>(code);
    } else if (code < 0x800) {
        s += static_cast<char>(0xc0 | (code >> 6));
        s += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        s += static_cast<char>(0xe0 | (code >> 12));
        s += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        s += static_cast<char>(0xf0 | (code >> 18));
        s += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        s += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (code & 0x3f));
    }
    return s;
}

// Each edge of what becomes "?": controls, DEL, C1 bytes outside well-formed UTF-8, every
// class of UTF-8 lead byte with the second bytes it may take, and each code point that acts
// on the terminal or on the order of text, beside its neighbours that stay. Every row
// stands between "a" and "b", so that a sequence read too long or too short shows.
TEST(StandardErrorFilter, EachEdgeOfItsRanges)
{
    struct Row {
        std::string in, out;
    };
    std::vector<Row> rows = {
        // ASCII: controls below 0x20 and DEL; space and tilde stay.
        {"\x01", "?"}, {"\x09", "?"}, {"\x0a", "?"}, {"\x1b", "?"}, {"\x1f", "?"}, {"\x20", " "},
        {"\x7e", "~"}, {"\x7f", "?"},
        // Bytes outside any character: 0x80 to 0x9F, which an 8-bit terminal reads as
        // controls, become "?"; 0xA0 and above stay.
        {"\x80", "?"}, {"\x9b", "?"}, {"\x9f", "?"}, {"\xa0", "\xa0"}, {"\xbf", "\xbf"},
        // 0xC0 and 0xC1 lead only overlong forms: bytes, the C1 byte after them a "?".
        {"\xc0\x80", "\xc0?"}, {"\xc0\x9b", "\xc0?"}, {"\xc1\x9b", "\xc1?"}, {"\xc1\xbf", "\xc1\xbf"},
        // Two bytes, 0xC2 to 0xDF: a character whatever its second byte, 0x80 to 0xBF.
        {"\xc2\xa0", "\xc2\xa0"}, {"\xc2\xbf", "\xc2\xbf"}, {"\xc3\x80", "\xc3\x80"}, {"\xc3\x9b", "\xc3\x9b"},
        {"\xc4\x81", "\xc4\x81"}, {"\xdf\x80", "\xdf\x80"}, {"\xdf\x9b", "\xdf\x9b"}, {"\xdf\xbf", "\xdf\xbf"},
        {"\xdf\x80\x9b", "\xdf\x80?"}, {"\xdf\xbf\x9f", "\xdf\xbf?"},
        // ... and no character with a second byte out of that range, or none at all.
        {"\xc2\x7f", "\xc2?"}, {"\xc2\xc0", "\xc2\xc0"}, {"\xc2", "\xc2"}, {"\xdf", "\xdf"}, {"\xdf\xc2\x9b", "\xdf?"},
        // Three bytes, 0xE0 to 0xEF: E0 takes A0 to BF (below is overlong), ED takes 80 to
        // 9F (above are surrogates), the others 80 to BF.
        {"\xe0\xa0\x80", "\xe0\xa0\x80"}, {"\xe0\xbf\xbf", "\xe0\xbf\xbf"}, {"\xe0\x9f\xbf", "\xe0?\xbf"},
        {"\xe0\x82\x80", "\xe0??"}, {"\xe0\x80\x9b", "\xe0??"}, {"\xe1\x80\x80", "\xe1\x80\x80"},
        {"\xe1\x9b\x9b", "\xe1\x9b\x9b"}, {"\xec\xbf\xbf", "\xec\xbf\xbf"}, {"\xed\x80\x80", "\xed\x80\x80"},
        {"\xed\x9f\xbf", "\xed\x9f\xbf"}, {"\xed\xa0\x80", "\xed\xa0?"}, {"\xed\xbf\xbf", "\xed\xbf\xbf"},
        {"\xee\x80\x80", "\xee\x80\x80"}, {"\xef\xbf\xbf", "\xef\xbf\xbf"}, {"\xef\x9b\x80", "\xef\x9b\x80"},
        {"\xe1\x7f\x80", "\xe1??"}, {"\xe1\x80\x7f", "\xe1??"}, {"\xe1\x80\xc0", "\xe1?\xc0"},
        {"\xe1\x80", "\xe1?"}, {"\xe1", "\xe1"}, {"\xef\xbf", "\xef\xbf"}, {"\xef\x9b", "\xef?"},
        // Four bytes, 0xF0 to 0xF4: F0 takes 90 to BF (below is overlong), F4 takes 80 to 8F
        // (above is past U+10FFFF); F5 and above lead nothing.
        {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"}, {"\xf0\x8f\xbf\xbf", "\xf0?\xbf\xbf"},
        {"\xf0\x80\x80\x9b", "\xf0???"}, {"\xf1\x80\x80\x80", "\xf1\x80\x80\x80"},
        {"\xf3\xbf\xbf\xbf", "\xf3\xbf\xbf\xbf"}, {"\xf4\x80\x80\x80", "\xf4\x80\x80\x80"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"}, {"\xf4\x90\x80\x80", "\xf4???"}, {"\xf5\x80\x80\x80", "\xf5???"},
        {"\xf7\xbf\xbf\xbf", "\xf7\xbf\xbf\xbf"}, {"\xf8\x88\x80\x80\x80", "\xf8????"}, {"\xff\x9b", "\xff?"},
        {"\xf1\x80\x80", "\xf1??"}, {"\xf1\x80\x9b", "\xf1??"}, {"\xf1\x80\x80\x7f", "\xf1???"},
        {"\xf0\x90\x9b\x9b", "\xf0\x90\x9b\x9b"},
        // The code points that act on the terminal or on the order of text, and their
        // neighbours, which stay.
        {Utf8(0x7e), "~"}, {Utf8(0x7f), "?"}, {Utf8(0xa0), Utf8(0xa0)}, {Utf8(0xff), Utf8(0xff)},
        {Utf8(0x061b), Utf8(0x061b)}, {Utf8(0x061c), "?"}, {Utf8(0x061d), Utf8(0x061d)},
        {Utf8(0x051c), Utf8(0x051c)}, {Utf8(0x071c), Utf8(0x071c)},
        {Utf8(0x200d), Utf8(0x200d)}, {Utf8(0x200e), "?"}, {Utf8(0x200f), "?"}, {Utf8(0x2010), Utf8(0x2010)},
        {Utf8(0x2026), Utf8(0x2026)}, {Utf8(0x2027), Utf8(0x2027)}, {Utf8(0x2028), "?"}, {Utf8(0x2029), "?"},
        {Utf8(0x202a), "?"}, {Utf8(0x202b), "?"}, {Utf8(0x202c), "?"}, {Utf8(0x202d), "?"}, {Utf8(0x202e), "?"},
        {Utf8(0x202f), Utf8(0x202f)}, {Utf8(0x2065), Utf8(0x2065)}, {Utf8(0x2066), "?"}, {Utf8(0x2067), "?"},
        {Utf8(0x2068), "?"}, {Utf8(0x2069), "?"}, {Utf8(0x206a), Utf8(0x206a)}, {Utf8(0x20a6), Utf8(0x20a6)},
        {Utf8(0x20a8), Utf8(0x20a8)}, {Utf8(0x208e), Utf8(0x208e)}, {Utf8(0x100e), Utf8(0x100e)},
        {Utf8(0x302e), Utf8(0x302e)}, {Utf8(0x3066), Utf8(0x3066)},
        // A character right before the line's end: the reason's closing quote follows.
        {"\xe2\x80\xae", "?"},
    };
    for (unsigned code = 0x80; code <= 0x9f; code++)
        rows.push_back({Utf8(code), "?"});
    for (const Row &row : rows) {
        std::string got = LineFor("-a" + row.in + "b");
        std::string want = "exe2zorm: '-a" + row.out + "b' is not an option; the only option is -s#\n";
        EXPECT_EQ(Shown(got), Shown(want)) << "for " << Shown(row.in);
    }
}

// A line cut at its longest keeps no piece of a character past the cut: the lead byte
// left before it is a byte, whatever the buffer still holds after it.
TEST(StandardErrorFilter, ACharacterCutAtTheLinesEnd)
{
    std::string start = "exe2zorm: '";
    std::string got = LineFor(std::string(NameSize + 2000, 'a'));
    ASSERT_GT(got.size(), start.size() + 1);
    std::size_t kept = got.size() - start.size() - 1;  // of the argument, before the line feed
    std::string cut = std::string(kept - 1, 'a') + "\xc2\x9b" + std::string(100, 'a');
    EXPECT_EQ(Shown(LineFor(cut)), Shown(start + std::string(kept - 1, 'a') + "\xc2\n"));
    std::string whole = std::string(kept - 2, 'a') + "\xc2\x9b" + std::string(100, 'a');
    EXPECT_EQ(Shown(LineFor(whole)), Shown(start + std::string(kept - 2, 'a') + "?\n"));
}

// Each refusal's reason word for word, with the system's words where it gives them: a
// reason cut short, or lost, fails its row. These are the refusals that no other row
// holds to every word.
struct ReasonCase {
    const char *name;
    std::function<void(const TempDir &)> make;  // what lies in the directory besides in.exe
    std::string output;
    std::vector<std::string> prefix;  // "{dir}" in it stands for the test's directory
    std::string why;  // the whole line on standard error
    bool asRoot;      // sets owners
};

void CheckReasons(const std::vector<ReasonCase> &cases)
{
    for (const ReasonCase &c : cases) {
        if (c.asRoot && geteuid() != 0)
            continue;
        TempDir dir;
        chmod(dir.path.c_str(), 0755);
        WriteFile(dir / "in.exe", MzFile().Build());
        c.make(dir);
        std::vector<std::string> prefix = c.prefix;
        for (std::string &word : prefix)
            if (word.rfind("{dir}", 0) == 0)
                word = dir.path + word.substr(5);
        RunResult run = RunTool(dir.path, {"in.exe", c.output}, prefix);
        // strace's own note on a relative path it was given comes first.
        const std::string note = "strace: Requested path ";
        while (run.err.rfind(note, 0) == 0 && run.err.find('\n') != std::string::npos)
            run.err.erase(0, run.err.find('\n') + 1);
        EXPECT_EQ(run.err, c.why) << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
    }
}

void MakeDir(const TempDir &dir, const std::string &name, mode_t mode, uid_t owner, gid_t group)
{
    ASSERT_EQ(mkdir((dir / name).c_str(), 0), 0) << name;
    ASSERT_EQ(chown((dir / name).c_str(), owner, group), 0) << name;
    ASSERT_EQ(chmod((dir / name).c_str(), mode), 0) << name;
}

// Root's file private/key in a directory of root's alone; shared, sticky and writable by
// all; own, nobody's own directory; open, root's, that all may write; project, root's,
// that the group nobody may write.
void MakeDirectories(const TempDir &dir)
{
    MakeDir(dir, "private", 0700, 0, 0);
    MakeDir(dir, "shared", 01777, 0, 0);
    MakeDir(dir, "own", 0755, Nobody, NoGroup);
    MakeDir(dir, "open", 0777, 0, 0);
    MakeDir(dir, "project", 02775, 0, NoGroup);
    WriteFile(dir / "private/key", OldOutput);
}

void LinkOf(const TempDir &dir, const std::string &target, const std::string &name, uid_t owner)
{
    std::string to = target.rfind('@', 0) == 0 ? dir.path + target.substr(1) : target;
    ASSERT_EQ(symlink(to.c_str(), (dir / name).c_str()), 0) << name;
    ASSERT_EQ(lchown((dir / name).c_str(), owner, owner == 0 ? 0 : NoGroup), 0) << name;
}

TEST(RefusalReasons, OnTheOutputsPath)
{
    std::string steps;  // 4092 bytes that lead nowhere
    for (int i = 0; i < 2046; i++)
        steps += "./";
    const std::vector<ReasonCase> cases = {
        {"a loop of two links",
         [](const TempDir &d) {
             LinkOf(d, "pong", "ping", 0);
             LinkOf(d, "ping", "pong", 0);
         },
         "ping", {}, "exe2zorm: ping: more than 40 symbolic links on its path\n", false},
        {"a path that grows to 8192 bytes through two links",
         [&](const TempDir &d) {
             mkdir((d / "sub").c_str(), 0755);
             LinkOf(d, "l2/" + steps, "l1", 0);
             LinkOf(d, steps + "sub", "l2", 0);
         },
         "l1/abc", {}, "exe2zorm: l1/abc: its path grows past 8191 bytes through its links\n", false},
        {"nobody's directory link in the sticky directory",
         [](const TempDir &d) {
             MakeDirectories(d);
             LinkOf(d, "../private", "shared/build", Nobody);
         },
         "shared/build/key", {},
         "exe2zorm: shared/build/key: a link in a shared directory that belongs to another user (uid 65534)\n",
         true},
        {"nobody's file in the sticky directory",
         [](const TempDir &d) {
             MakeDirectories(d);
             WriteFile(d / "shared/out", OldOutput);
             chmod((d / "shared/out").c_str(), 0666);
             chown((d / "shared/out").c_str(), Nobody, NoGroup);
         },
         "shared/out", {}, "exe2zorm: shared/out: a file of another user (uid 65534) in a shared directory\n", true},
        {"a second name of root's file in the sticky directory",
         [](const TempDir &d) {
             MakeDirectories(d);
             link((d / "private/key").c_str(), (d / "shared/out").c_str());
         },
         "shared/out", {}, "exe2zorm: shared/out: a file with 2 names in a shared directory\n", true},
        {"nobody's link in nobody's own directory to root's file",
         [](const TempDir &d) {
             MakeDirectories(d);
             LinkOf(d, "@/private/key", "own/prog", Nobody);
         },
         "own/prog", {},
         "exe2zorm: own/prog: a link in a directory of another user (uid 65534) to what is not theirs (uid 0)\n",
         true},
        {"nobody's link in root's directory that all may write, to root's file",
         [](const TempDir &d) {
             MakeDirectories(d);
             LinkOf(d, "@/private/key", "open/out", Nobody);
         },
         "open/out", {},
         "exe2zorm: open/out: a link of another user (uid 65534) in a directory that others may write, to what "
         "is not theirs (uid 0)\n",
         true},
        {"a second name of root's file in nobody's own directory",
         [](const TempDir &d) {
             MakeDirectories(d);
             link((d / "private/key").c_str(), (d / "own/out").c_str());
         },
         "own/out", {},
         "exe2zorm: own/out: a file of uid 0 with 2 names in a directory of another user (uid 65534)\n", true},
        {"root's link at the output's name in root's directory that the group may write",
         [](const TempDir &d) {
             MakeDirectories(d);
             LinkOf(d, "@/private/key", "project/out", 0);
         },
         "project/out", {},
         "exe2zorm: project/out: a link that others may have given its name, in a directory they may write, "
         "to outside that directory\n",
         true},
    };
    CheckReasons(cases);
}

TEST(RefusalReasons, FaultsOfTheSystem)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    auto oldOutput = [](const TempDir &d) { WriteFile(d / "out", OldOutput); };
    const std::vector<ReasonCase> cases = {
        // The input's status is looked at once as it is opened, then to compare.
        {"the input cannot be compared with the old output", oldOutput, "out",
         Strace("inject=?newfstatat,?fstatat64,?fstat,?fstat64:error=EIO:when=2", "{dir}/in.exe"),
         "exe2zorm: out: comparing it with the input: " + SystemText(EIO) + "\n", false},
        {"the old output's permission to write cannot be looked at", oldOutput, "out",
         Strace("inject=?faccessat,?faccessat2,?access:error=EIO", "out"),
         "exe2zorm: out: cannot open it for writing: " + SystemText(EIO) + "\n", false},
        {"an old output with a second name, written in place, cannot be closed",
         [](const TempDir &d) {
             WriteFile(d / "out", OldOutput);
             link((d / "out").c_str(), (d / "second").c_str());
         },
         "out", Strace("inject=close:error=EIO", "out"), "exe2zorm: out: closing it: " + SystemText(EIO) + "\n",
         false},
        // A new output has no old file to write in place.
        {"a new output in a directory that may not be written",
         [](const TempDir &d) { mkdir((d / "sub").c_str(), 0755); }, "sub/out",
         Strace("inject=openat:error=EACCES:when=1", "{dir}/sub"),
         "exe2zorm: sub/out: cannot create the temporary beside it: " + SystemText(EACCES) + "\n", false},
    };
    // Under qemu-user strace counts the emulator's own calls to stat, not the tool's: the
    // first case's count then lands elsewhere.
    CheckReasons(std::getenv("EXE2ZORM_EMULATED") == nullptr ? cases
                                                             : std::vector<ReasonCase>(cases.begin() + 1, cases.end()));
}

// Where no rule refuses, the output is written: a file of one name in another user's own
// directory, whoever owns it.
TEST(AnotherUsersDirectory, WrittenWhereNoRuleRefuses)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    struct WrittenCase {
        const char *name;
        std::function<void(const TempDir &)> make;
        std::string output;
        std::string written;  // where the output lands
    };
    auto fileOf = [](const TempDir &d, const std::string &name, uid_t owner) {
        WriteFile(d / name, OldOutput);
        chown((d / name).c_str(), owner, owner == 0 ? 0 : NoGroup);
    };
    const WrittenCase cases[] = {
        {"root's file with one name in nobody's own directory",
         [&](const TempDir &d) {
             MakeDirectories(d);
             fileOf(d, "own/out", 0);
         },
         "own/out", "own/out"},
        {"uid 3000's file with one name in nobody's own directory",
         [&](const TempDir &d) {
             MakeDirectories(d);
             fileOf(d, "own/out", 3000);
         },
         "own/out", "own/out"},
    };
    const Bytes converted = Converted(MzFile().Build());
    for (const WrittenCase &c : cases) {
        TempDir dir;
        chmod(dir.path.c_str(), 0755);
        WriteFile(dir / "in.exe", MzFile().Build());
        c.make(dir);
        RunResult run = RunTool(dir.path, {"in.exe", c.output});
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(ReadFile(dir / c.written), converted) << c.name;
    }
}

// An old output's access-control list comes onto the temporary with write held back from
// everyone but the owner until the last write: the mask (or, with none, the owning group)
// and others lose write, so no named user or group may write. Seen from outside while the
// run is held in its second write: every entry of the temporary's list, through the mask,
// and uid 1000's own try to open it for writing.
TEST(AccessLists, NoWriteButTheOwnersWhileTheTemporaryIsWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    if (std::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "needs setfacl (Debian package acl)";
    struct AclCase {
        const char *list;  // for setfacl -m
        mode_t mode;       // before the list is set
    };
    const AclCase cases[] = {
        {"u:1000:rw", 0640},
        {"g:1000:rw", 0640},
        {"u:1000:rw,o::rw", 0640},
        {"u:1000:rw,g::rw,m::rw", 0600},
        {"u:1000:rwx,g:1000:rw,o::rwx", 0755},
    };
    const unsigned tagUser = 0x02, tagGroupObj = 0x04, tagGroup = 0x08, tagMask = 0x10, tagOther = 0x20, write = 0x02;
    for (const AclCase &c : cases) {
        TempDir dir, capture;
        chmod(dir.path.c_str(), 0755);
        WriteFile(dir / "in.exe", MzFile().Build());
        WriteFile(dir / "out", OldOutput);
        chmod((dir / "out").c_str(), c.mode);
        ASSERT_EQ(std::system(("setfacl -m " + std::string(c.list) + " '" + dir / "out" + "'").c_str()), 0) << c.list;
        std::string before = Attribute(dir / "out", "system.posix_acl_access");
        int tracer = StartTool(dir.path, {"in.exe", "out"}, Strace("inject=write:delay_enter=1500000:when=2"),
                               capture.path);
        EXPECT_TRUE(TempAppears(dir.path, 24)) << c.list;
        bool seen = false;
        for (const std::string &name : ListDir(dir.path)) {
            if (name.rfind(TempPrefix, 0) != 0)
                continue;
            seen = true;
            std::string list = Attribute(dir / name, "system.posix_acl_access");
            ASSERT_GE(list.size(), 4u) << c.list << ": the temporary has no list";
            bool hasMask = false, masked = true;  // write let through the mask
            for (std::size_t at = 4; at + 8 <= list.size(); at += 8)
                if ((static_cast<unsigned char>(list[at]) | static_cast<unsigned char>(list[at + 1]) << 8) == tagMask) {
                    hasMask = true;
                    masked = (static_cast<unsigned char>(list[at + 2]) & write) != 0;
                }
            for (std::size_t at = 4; at + 8 <= list.size(); at += 8) {
                unsigned tag = static_cast<unsigned char>(list[at]) | static_cast<unsigned char>(list[at + 1]) << 8;
                bool writes = (static_cast<unsigned char>(list[at + 2]) & write) != 0;
                if (tag == tagUser || tag == tagGroup)
                    writes = writes && masked;
                bool others = tag == tagUser || tag == tagGroup || tag == tagMask || tag == tagOther ||
                              (tag == tagGroupObj && !hasMask);
                EXPECT_FALSE(writes && others)
                    << c.list << ": entry " << at / 8 << " (tag " << tag << ") may write";
            }
            pid_t pid = fork();
            if (pid == 0) {
                gid_t groups[] = {1000};
                if (setgroups(1, groups) != 0 || setgid(1000) != 0 || setuid(1000) != 0)
                    _exit(2);
                _exit(open((dir / name).c_str(), O_WRONLY | O_APPEND) >= 0 ? 0 : 1);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.list << ": uid 1000 opened it";
        }
        EXPECT_TRUE(seen) << c.list;
        RunResult run = FinishTool(tracer, capture.path);
        EXPECT_EQ(run.status, 0) << c.list << run.err;
        EXPECT_EQ(Attribute(dir / "out", "system.posix_acl_access"), before) << c.list;
    }
}

// A temporary that replaces an old output is made readable and writable by its maker alone:
// until the old file's mode comes, nobody else may open it, and keep it open to read what
// is written later. Seen while the run is held as the old file's owner is given.
TEST(PosixTemporary, OnlyItsMakerMayOpenItBeforeTheOldModeComes)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    TempDir dir, capture;
    chmod(dir.path.c_str(), 0755);
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "out", OldOutput);
    chmod((dir / "out").c_str(), 0600);
    int tracer = StartTool(dir.path, {"in.exe", "out"}, Strace("inject=fchown:delay_enter=1500000:when=1"),
                           capture.path);
    EXPECT_TRUE(TempAppears(dir.path));
    bool seen = false;
    for (const std::string &name : ListDir(dir.path)) {
        if (name.rfind(TempPrefix, 0) != 0)
            continue;
        seen = true;
        EXPECT_EQ(Mode(dir / name) & 077, 0u) << std::oct << Mode(dir / name);
        if (geteuid() != 0)
            continue;
        std::string temp = dir / name;
        pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0)
                _exit(2);
            _exit(open(temp.c_str(), O_RDONLY) >= 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "nobody opened it";
    }
    EXPECT_TRUE(seen);
    RunResult run = FinishTool(tracer, capture.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Mode(dir / "out"), 0600u);
}

// An output written in place may be as long as the file-size limit, and not a byte longer:
// one byte over, it is refused before its first change. Its code is longer than what the
// tool prints, which the limit holds to as well.
TEST(FileSizeLimit, InPlaceAtItsEdge)
{
    if (std::system("command -v prlimit >/dev/null") != 0)
        GTEST_SKIP() << "needs prlimit (Debian package util-linux)";
    MzFile mz;
    mz.codeParas = 512;
    const Bytes converted = Converted(mz.Build());
    const std::size_t length = converted.size();
    for (std::size_t limit : {length, length - 1}) {
        TempDir dir;
        WriteFile(dir / "in.exe", mz.Build());
        WriteFile(dir / "out", OldOutput);
        link((dir / "out").c_str(), (dir / "second").c_str());  // written in place
        RunResult run = RunTool(dir.path, {"in.exe", "out"}, {"prlimit", "--fsize=" + std::to_string(limit)});
        if (limit == length) {
            EXPECT_EQ(run.err, "") << limit;
            EXPECT_EQ(run.status, 0) << limit;
            EXPECT_EQ(ReadFile(dir / "second"), converted) << limit;
        } else {
            EXPECT_EQ(run.err, "exe2zorm: out: reserving " + std::to_string(length) + " bytes for it: " +
                                   SystemText(EFBIG) + "\n")
                << limit;
            EXPECT_EQ(run.status, 1) << limit;
            EXPECT_EQ(ReadFile(dir / "second"), OldOutput) << limit;
        }
    }
}

// A name argument of 4095 bytes is the longest a name may be, before its extension; one
// of 4096 has no room for its terminating byte and is refused.
TEST(NameLength, AtTheEdgeOfItsRoom)
{
    TempDir dir;
    RunResult longest = RunTool(dir.path, {std::string(4095, 'n')});
    EXPECT_EQ(longest.err, "exe2zorm: a file name of 4095 bytes, 4099 with its default extension; at most 4095\n");
    RunResult over = RunTool(dir.path, {std::string(4096, 'n')});
    EXPECT_EQ(over.err, "exe2zorm: a file name of 4096 bytes; at most 4095\n");
    EXPECT_EQ(over.status, longest.status);
}

// Another file that takes the old output's name while the temporary is made ready is
// examined in its turn, and the output gets all of its attributes: its mode and group
// with its extended attributes, never a mix of the two files'.
TEST(PosixTemporary, AttributesOfOneFileWhenTheOldOneIsSwapped)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file another group needs root";
    TempDir dir, capture;
    chmod(dir.path.c_str(), 0755);
    WriteFile(dir / "in.exe", MzFile().Build());
    WriteFile(dir / "out", OldOutput);
    chmod((dir / "out").c_str(), 0640);
    ASSERT_EQ(setxattr((dir / "out").c_str(), "user.origin", "old", 3, 0), 0);
    WriteFile(dir / "swap", OldOutput);
    chown((dir / "swap").c_str(), 0, 3000);
    chmod((dir / "swap").c_str(), 0604);
    ASSERT_EQ(setxattr((dir / "swap").c_str(), "user.origin", "new", 3, 0), 0);
    int tracer = StartTool(dir.path, {"in.exe", "out"}, Strace("inject=fchmod:delay_enter=1500000:when=1"),
                           capture.path);
    EXPECT_TRUE(WaitUntil([&] {
        int tool = TracedTool(tracer);
        return tool > 0 && StoppedIn(tool) == SYS_fchmod;
    })) << "the run was never held";
    ASSERT_EQ(rename((dir / "swap").c_str(), (dir / "out").c_str()), 0);
    RunResult run = FinishTool(tracer, capture.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "out"), Converted(MzFile().Build()));
    EXPECT_EQ(Mode(dir / "out"), 0604u);
    EXPECT_EQ(Status(dir / "out").st_gid, 3000u);
    EXPECT_EQ(Attribute(dir / "out", "user.origin"), "new");
}

}  // namespace
