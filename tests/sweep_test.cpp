// The sweep: each kind of run is traced once, to list the system calls it makes once main
// has started; then it runs again with each of those calls failed in turn, and with a
// signal delivered as each of them begins. After every run one checker holds the whole
// directory to what a conversion promises: a success is the run without a fault again; a
// failure says why in one line and leaves every file as it was, except that an output
// written in place may hold the start of the new output, never old bytes cut short nor new
// bytes followed by old ones. Calls made before main are the C library's own start-up,
// beyond our reach, and a failing write of standard output or error loses only what it
// says. strace fails a call without making it: what a real call changes before it fails
// is not seen here.
//
// One scenario alone:  exe2zorm_tests --gtest_filter='Sweep/*/InPlaceLonger'
// One case alone, with its directory and its whole trace kept for a look:
//   EXE2ZORM_SWEEP=ftruncate:1:SIGTERM exe2zorm_tests --gtest_filter='Sweep/*/InPlaceLonger'
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "posix_support.h"

namespace {

// What stands at the output's name before the run.
enum Standing {
    NothingThere,
    OldWithAttributes,  // replaced: mode 0640, an extended attribute, nobody's (as root)
    LongerInPlace,      // a second name has it written in place; longer than the new output
    ShorterInPlace,     // the same, shorter than the new output
    AppendedLog,        // the log that standard output is appended to
};

struct Scenario {
    const char *name;
    const char *input;     // hello.exe (the example), notmz.exe or short.exe
    const char *output;    // the output's argument
    Standing standing;
    const char *redirect;  // of the tool's standard streams, by the shell
    bool converts;         // without a fault; otherwise the input is refused
};

const Scenario Scenarios[] = {
    {"NewOutput", "hello.exe", "build/hello.zrm", NothingThere, "", true},
    {"BareName", "hello.exe", "hello", NothingThere, "", true},
    {"Replaced", "hello.exe", "build/old.zrm", OldWithAttributes, "", true},
    {"InPlaceLonger", "hello.exe", "old.zrm", LongerInPlace, "", true},
    {"InPlaceShorter", "hello.exe", "old.zrm", ShorterInPlace, "", true},
    {"InPlaceStreamsClosed", "hello.exe", "old.zrm", LongerInPlace, "<&- >&-", true},
    {"RejectedInput", "notmz.exe", "build/old.zrm", OldWithAttributes, "", false},
    {"RejectedInPlaceStreamsClosed", "notmz.exe", "old.zrm", LongerInPlace, "<&- >&-", false},
    {"CutShortInput", "short.exe", "old.zrm", LongerInPlace, "", false},
    {"StdoutAppendedToLog", "hello.exe", "/dev/stdout", AppendedLog, ">>log", true},
    {"StdoutByAnotherNameToLog", "hello.exe", "/proc/thread-self/fd/1", AppendedLog, ">>log", true},
};

const char *const SecondName = "second-name.zrm";  // of an output written in place
const struct timespec LongAgo = {1000000000, 123456789};  // every file's time stamp

// A system call of the run as the trace lists it: its name, which call of that name it is
// (strace counts each name apart), and what it does.
struct Call {
    std::string name;
    int occurrence;
    bool writesStandard;     // a write to standard output or error
    bool writesOrAllocates;  // which may fail for want of room
};

bool IsOneOf(const std::string &name, const std::vector<std::string> &names)
{
    for (const std::string &n : names)
        if (n == name)
            return true;
    return false;
}

// These always succeed; exit_group ends the process inside the call.
bool CanFail(const Call &c)
{
    return !IsOneOf(c.name, {"exit_group", "getpid", "gettid", "getppid", "getuid", "geteuid",
                             "getgid", "getegid"});
}

struct Fault {
    const char *name;    // of the error that the call fails with, or of the signal
    int signal;          // delivered as the call begins, or 0
    bool (*applies)(const Call &);
};

// SIGTERM at every call; SIGUSR1, which stands for every other signal that ends a process,
// where the output changes.
const Fault Faults[] = {
    {"EIO", 0, [](const Call &c) { return CanFail(c) && !c.writesStandard; }},
    {"ENOSPC", 0,
     [](const Call &c) { return c.writesOrAllocates && !c.writesStandard; }},
    {"SIGTERM", SIGTERM, [](const Call &c) { return c.name != "exit_group"; }},
    {"SIGUSR1", SIGUSR1,
     [](const Call &c) { return c.writesOrAllocates && !c.writesStandard; }},
};

// The calls after main's first, which ignores SIGPIPE, from a whole trace.
std::vector<Call> CallsAfterMain(const std::string &trace)
{
    std::ifstream in(trace);
    std::map<std::string, int> seen;
    std::vector<Call> calls;
    bool inMain = false;
    for (std::string line; std::getline(in, line);) {
        std::size_t open = line.find('(');
        if (open == std::string::npos || line[0] < 'a' || line[0] > 'z')
            continue;  // a signal, or the end
        Call c;
        c.name = line.substr(0, open);
        c.occurrence = ++seen[c.name];
        if (line.rfind("rt_sigaction(SIGPIPE, {sa_handler=SIG_IGN", 0) == 0)
            inMain = true;
        if (!inMain)
            continue;
        std::string args = line.substr(open + 1);
        bool isWrite = IsOneOf(c.name, {"write", "writev", "pwrite64", "pwritev", "pwritev2"});
        c.writesStandard = isWrite && (args.rfind("1,", 0) == 0 || args.rfind("2,", 0) == 0);
        bool creates = c.name.rfind("open", 0) == 0 && line.find("O_CREAT") != std::string::npos;
        c.writesOrAllocates =
            isWrite || creates ||
            IsOneOf(c.name, {"creat", "fallocate", "ftruncate", "fsync", "fdatasync", "fsetxattr",
                             "setxattr", "lsetxattr", "rename", "renameat", "renameat2", "linkat"});
        calls.push_back(c);
    }
    return calls;
}

// What a file is, all of it that a run could change (but a directory's times and size,
// which a temporary made and removed there changes).
struct FileState {
    bool exists = false;
    struct stat st {};
    Bytes bytes;             // a regular file's
    std::string target;      // a link's
    std::string attributes;  // every extended attribute, "name=value;"
};

FileState StateOf(const std::string &path)
{
    FileState f;
    if (lstat(path.c_str(), &f.st) != 0)
        return f;
    f.exists = true;
    if (S_ISREG(f.st.st_mode))
        f.bytes = ReadFile(path);
    char text[4096];
    if (S_ISLNK(f.st.st_mode)) {
        ssize_t len = readlink(path.c_str(), text, sizeof text);
        f.target.assign(text, len > 0 ? static_cast<std::size_t>(len) : 0);
    }
    char names[4096];
    ssize_t len = llistxattr(path.c_str(), names, sizeof names);
    for (const char *name = names; len > 0 && name < names + len; name += std::strlen(name) + 1) {
        ssize_t size = lgetxattr(path.c_str(), name, text, sizeof text);
        std::string value(text, size > 0 ? static_cast<std::size_t>(size) : 0);
        f.attributes += std::string(name) + "=" + value + ";";
    }
    return f;
}

std::string Describe(const FileState &f)
{
    if (!f.exists)
        return "nothing";
    char line[160];
    std::snprintf(line, sizeof line, "mode %06o owner %u:%u inode %llu links %lu",
                  static_cast<unsigned>(f.st.st_mode), static_cast<unsigned>(f.st.st_uid),
                  static_cast<unsigned>(f.st.st_gid), static_cast<unsigned long long>(f.st.st_ino),
                  static_cast<unsigned long>(f.st.st_nlink));
    std::string text = line;
    if (!S_ISDIR(f.st.st_mode)) {
        std::snprintf(line, sizeof line, " size %lld modified %lld.%09ld",
                      static_cast<long long>(f.st.st_size),
                      static_cast<long long>(f.st.st_mtim.tv_sec), f.st.st_mtim.tv_nsec);
        text += line;
    }
    return text + " -> " + f.target + " [" + f.attributes + "] " +
           std::string(f.bytes.begin(), f.bytes.end());
}

// The scenario's directory as a run found or left it.
struct Look {
    FileState output;                           // at the output's name; the log for AppendedLog
    std::map<std::string, std::string> others;  // every other file, described
    std::vector<std::string> temporaries;
};

std::string OutputName(const Scenario &s)
{
    return s.standing == AppendedLog ? "log" : s.output;
}

void LookBelow(const std::string &dir, const std::string &sub, const Scenario &s, Look &look)
{
    for (const std::string &name : ListDir(dir + "/" + sub)) {
        std::string relative = sub.empty() ? name : sub + "/" + name;
        FileState f = StateOf(dir + "/" + relative);
        if (name.rfind(TempPrefix, 0) == 0)
            look.temporaries.push_back(relative);
        else if (relative != OutputName(s) && relative != SecondName)
            look.others[relative] = Describe(f);
        if (S_ISDIR(f.st.st_mode))
            LookBelow(dir, relative, s, look);
    }
}

Look LookAt(const std::string &dir, const Scenario &s)
{
    Look look;
    look.output = StateOf(dir + "/" + OutputName(s));
    LookBelow(dir, "", s, look);
    return look;
}

void Age(const std::string &path)
{
    const struct timespec times[2] = {LongAgo, LongAgo};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

Bytes OldText(std::size_t length)
{
    const std::string line = "an old output of an earlier build\n";
    Bytes bytes;
    while (bytes.size() < length)
        bytes.push_back(static_cast<std::uint8_t>(line[bytes.size() % line.size()]));
    return bytes;
}

// A fresh directory for one run: the inputs, what stands at the output's name, and
// bystanders that no run may touch.
void MakeScratch(const std::string &dir, const Scenario &s)
{
    MzFile notMz, cutShort;
    notMz.signature = "ZM";
    cutShort.fileLen = 32 + 32 + 10;  // inside the data
    WriteFile(dir + "/hello.exe", ReadFile(EXE2ZORM_EXAMPLE));
    WriteFile(dir + "/notmz.exe", notMz.Build());
    WriteFile(dir + "/short.exe", cutShort.Build());
    WriteFile(dir + "/notes.txt", OldText(50));
    ASSERT_EQ(symlink("notes.txt", (dir + "/notes.lnk").c_str()), 0);
    mkdir((dir + "/build").c_str(), 0755);
    WriteFile(dir + "/build/keep.o", OldText(20));
    chmod((dir + "/build/keep.o").c_str(), 0600);
    setxattr((dir + "/build/keep.o").c_str(), "user.test", "keep", 4, 0);
    std::string out = dir + "/" + OutputName(s);
    switch (s.standing) {
    case NothingThere:
        break;
    case OldWithAttributes:
        WriteFile(out, OldText(80));
        chmod(out.c_str(), 0640);
        setxattr(out.c_str(), "user.test", "kept", 4, 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(out.c_str(), Nobody, NoGroup), 0);
        }
        break;
    case LongerInPlace:
    case ShorterInPlace:
        WriteFile(out, OldText(s.standing == LongerInPlace ? 300 : 40));
        ASSERT_EQ(link(out.c_str(), (dir + "/" + SecondName).c_str()), 0);
        break;
    case AppendedLog:
        WriteFile(out, OldText(60));
        break;
    }
    for (const char *name : {"hello.exe", "notmz.exe", "short.exe", "notes.txt", "notes.lnk",
                             "build/keep.o"})
        Age(dir + "/" + name);
    if (s.standing != NothingThere)
        Age(out);
}

// The run without a fault: what every success must do again.
struct Reference {
    RunResult run;
    FileState output;
};

bool IsPrefix(const Bytes &part, const Bytes &whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// What differs between two states of a file, or "" when nothing does.
std::string Changes(const FileState &was, const FileState &now)
{
    if (was.exists != now.exists)
        return now.exists ? "made" : "removed";
    std::string changes;
    auto note = [&](bool differs, const char *what) {
        if (differs)
            changes += std::string(changes.empty() ? "" : ", ") + what;
    };
    note(was.bytes != now.bytes, "bytes");
    note(was.st.st_ino != now.st.st_ino, "inode");
    note(was.st.st_mode != now.st.st_mode, "mode");
    note(was.st.st_uid != now.st.st_uid || was.st.st_gid != now.st.st_gid, "owner");
    note(was.st.st_nlink != now.st.st_nlink, "links");
    note(was.st.st_mtim.tv_sec != now.st.st_mtim.tv_sec ||
             was.st.st_mtim.tv_nsec != now.st.st_mtim.tv_nsec,
         "time stamp");
    note(was.attributes != now.attributes, "attributes");
    return changes;
}

// What a success leaves: the clean run's bytes, mode, owner and attributes.
std::string NotAsClean(const FileState &now, const FileState &clean)
{
    if (!now.exists)
        return "no output";
    if (now.bytes != clean.bytes)
        return "bytes other than the clean run's";
    if ((now.st.st_mode != clean.st.st_mode) || now.st.st_uid != clean.st.st_uid ||
        now.st.st_gid != clean.st.st_gid || now.attributes != clean.attributes)
        return "mode, owner or attributes other than the clean run's";
    return "";
}

// An output written in place after a failed conversion: its old bytes and time stamp, or
// the start of the new output.
std::string InPlaceLoss(const FileState &was, const FileState &now, const Bytes &expected)
{
    std::string same = Changes(was, now);
    if (same.empty())
        return "";
    if (now.st.st_ino != was.st.st_ino || now.st.st_nlink != was.st.st_nlink)
        return "replaced (" + same + ")";
    if (now.bytes == was.bytes)
        return "old bytes, but changed: " + same;
    if (IsPrefix(now.bytes, expected))
        return "";
    std::string sizes = " (" + std::to_string(now.bytes.size()) + " bytes; the old file had " +
                        std::to_string(was.bytes.size()) + ")";
    if (IsPrefix(now.bytes, was.bytes))
        return "old bytes cut short" + sizes;
    if (!now.bytes.empty() && !expected.empty() && now.bytes[0] == expected[0])
        return "new bytes followed by others" + sizes;
    return "bytes neither old nor new" + sizes;
}

std::string Ending(const RunResult &run)
{
    if (run.signal != 0)
        return "killed by signal " + std::to_string(run.signal) + ", " + strsignal(run.signal);
    return "exit status " + std::to_string(run.status);
}

// Whether err is that many whole lines of ours.
bool WholeLines(const std::string &err, std::size_t lines)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < err.size(); count++) {
        std::size_t end = err.find('\n', at);
        if (end == std::string::npos || err.compare(at, 10, "exe2zorm: ") != 0)
            return false;
        at = end + 1;
    }
    return count == lines;
}

// Every promise the run broke, one line each.
std::vector<std::string> Broken(const Scenario &s, int signal, const Look &before,
                                const Look &after, const RunResult &run, const Reference &clean)
{
    std::vector<std::string> broken;
    bool killed = signal != 0 && run.signal == signal;
    bool success = run.signal == 0 && run.status == 0;
    if (!(run.signal == 0 && (run.status == 0 || run.status == 1)) && !killed)
        broken.push_back("status: " + Ending(run));
    if (success && !s.converts)
        broken.push_back("status: 0 for an input that is refused");
    std::size_t named = 0;  // temporaries left that standard error names
    for (const std::string &name : after.temporaries) {
        if (run.err.find(name.substr(name.rfind('/') + 1)) != std::string::npos)
            named++;
        else
            broken.push_back("temporary left: " + name);
    }
    if (success && !run.err.empty())
        broken.push_back("standard error: a success printed \"" + run.err + "\"");
    // A failure says why in one line, and names each temporary it could not remove, in that
    // line or in one of its own; a signal may end a run before it says anything.
    if (!success && !WholeLines(run.err, 1 + named) && !(named > 0 && WholeLines(run.err, named)) &&
        !(killed && run.err.empty()))
        broken.push_back("standard error: \"" + run.err + "\", not one whole line");
    if (success && run.out != clean.run.out)
        broken.push_back("standard output: not the clean run's");
    for (const auto &entry : after.others) {
        auto was = before.others.find(entry.first);
        if (was == before.others.end() || was->second != entry.second)
            broken.push_back("bystander changed: " + entry.first);
    }
    for (const auto &entry : before.others)
        if (after.others.count(entry.first) == 0)
            broken.push_back("bystander removed: " + entry.first);

    const FileState &was = before.output, &now = after.output;
    std::string why;
    bool untouched = !success || !s.converts;  // what a failure, or a refusal, leaves
    switch (s.standing) {
    case NothingThere:
        if (untouched)
            why = now.exists ? "a failure left a file" : "";
        else
            why = NotAsClean(now, clean.output);
        break;
    case OldWithAttributes:
        why = untouched ? Changes(was, now) : NotAsClean(now, clean.output);
        if (untouched && !why.empty())
            why = "a failure changed the old output: " + why;
        break;
    case LongerInPlace:
    case ShorterInPlace:
        if (!s.converts)
            why = Changes(was, now).empty() ? "" : "a refusal changed it: " + Changes(was, now);
        else if (!success)
            why = InPlaceLoss(was, now, clean.output.bytes);
        else if (now.st.st_ino != was.st.st_ino || !NotAsClean(now, clean.output).empty())
            why = "a success did not write it in place as the clean run did";
        break;
    case AppendedLog:
        if (now.st.st_ino != was.st.st_ino)
            why = "the log was replaced";
        else if (!IsPrefix(was.bytes, now.bytes))
            why = "the log lost its old bytes in front";
        else if (success && now.bytes != clean.output.bytes)
            why = "a success left the log other than the clean run did";
        break;
    }
    if (!why.empty())
        broken.push_back("output: " + why);
    return broken;
}

// The words that run the tool under strace with these options, the shell's redirection
// first.
std::vector<std::string> Traced(const Scenario &s, const std::vector<std::string> &options)
{
    std::vector<std::string> words;
    if (*s.redirect != '\0')
        words = {"sh", "-c", std::string("exec \"$@\" ") + s.redirect, "sh"};
    words.push_back("strace");
    words.insert(words.end(), options.begin(), options.end());
    return words;
}

std::vector<std::string> Arguments(const Scenario &s)
{
    return {s.input, s.output};
}

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

class Sweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(Sweep, EveryFaultAtEveryCall)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace (Debian package strace)";
    if (WindowsTool() || std::getenv("EXE2ZORM_EMULATED") != nullptr)
        GTEST_SKIP() << "the sweep traces the native tool itself";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' runtime makes calls of its own after main";
#endif
    const Scenario &s = GetParam();
    const char *only = std::getenv("EXE2ZORM_SWEEP");  // NAME:OCCURRENCE:FAULT
    auto started = std::chrono::steady_clock::now();

    TempDir work;  // traces
    const std::string trace = work / "trace";
    Reference clean;
    std::vector<Call> calls;
    {
        TempDir dir;
        MakeScratch(dir.path, s);
        Look before = LookAt(dir.path, s);
        clean.run = RunTool(dir.path, Arguments(s), Traced(s, {"-o", trace}));
        Look after = LookAt(dir.path, s);
        clean.output = after.output;
        ASSERT_EQ(clean.run.status, s.converts ? 0 : 1) << clean.run.out << clean.run.err;
        std::vector<std::string> broken = Broken(s, 0, before, after, clean.run, clean);
        for (const std::string &why : broken)
            ADD_FAILURE() << s.name << ", without a fault: " << why;
        if (!broken.empty())
            return;  // nothing to compare the faults' runs with
        calls = CallsAfterMain(trace);
        ASSERT_FALSE(calls.empty()) << "no call of main's in the trace: its first ignores SIGPIPE";
    }

    int runs = 0, failed = 0;
    for (const Call &call : calls) {
        for (const Fault &fault : Faults) {
            std::string label =
                call.name + ":" + std::to_string(call.occurrence) + ":" + fault.name;
            if (!fault.applies(call) || (only != nullptr && label != only))
                continue;
            TempDir dir;
            MakeScratch(dir.path, s);
            Look before = LookAt(dir.path, s);
            std::string inject = "inject=" + call.name +
                                 (fault.signal != 0 ? ":signal=" : ":error=") + fault.name +
                                 ":when=" + std::to_string(call.occurrence);
            std::vector<std::string> options = {"-o", trace, "-e", inject};
            if (only == nullptr)
                options.insert(options.end(), {"-e", "trace=" + call.name});
            RunResult run = RunTool(dir.path, Arguments(s), Traced(s, options));
            Look after = LookAt(dir.path, s);
            runs++;

            std::vector<std::string> broken = Broken(s, fault.signal, before, after, run, clean);
            int reached = 0;
            std::ifstream in(trace);
            for (std::string line; std::getline(in, line);)
                reached += line.rfind(call.name + "(", 0) == 0;
            if (reached < call.occurrence)
                broken.push_back("the call never came: the run went otherwise than the clean one");
            if (!broken.empty()) {
                failed++;
                std::string text;
                for (const std::string &why : broken)
                    text += "\n    " + why;
                ADD_FAILURE() << s.name << ", " << call.name << " #" << call.occurrence << ", "
                              << fault.name << " (" << Ending(run) << "):" << text;
            }
            if (only != nullptr) {
                std::string kept = dir.path + "-kept";
                rename(dir.path.c_str(), kept.c_str());
                rename(trace.c_str(), (kept + ".trace").c_str());
                std::printf("%s: kept in %s, its trace in %s.trace\nstdout:\n%s\nstderr:\n%s\n",
                            label.c_str(), kept.c_str(), kept.c_str(), run.out.c_str(),
                            run.err.c_str());
            }
        }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("sweep %s: %zu calls after main, %d runs, %d broken, %.1f s\n", s.name,
                calls.size(), runs, failed, took.count());
}

INSTANTIATE_TEST_SUITE_P(Sweep, Sweep, ::testing::ValuesIn(Scenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
