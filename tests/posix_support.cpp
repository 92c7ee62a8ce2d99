// Test support for the output's tests on POSIX hosts.
#include "posix_support.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

const Bytes OldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};
const Bytes LongOld(100000, 'x');
const char *const TempPrefix = ".exe2zorm-";

// What the tool writes for input, made in a directory of its own.
Bytes Converted(const Bytes &input)
{
    TempDir dir;
    WriteFile(dir / "in.exe", input);
    RunResult run = RunTool(dir.path, {"in.exe", "out"});
    EXPECT_EQ(run.status, 0) << run.out;
    return ReadFile(dir / "out");
}

struct stat Status(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

mode_t Mode(const std::string &path)
{
    return Status(path).st_mode & 07777;
}

bool IsLink(const std::string &path)
{
    return S_ISLNK(Status(path).st_mode);
}

// An extended attribute's value, or "" when the file has none of that name.
std::string Attribute(const std::string &path, const char *name)
{
    char value[256];
    ssize_t len = lgetxattr(path.c_str(), name, value, sizeof value);
    return len < 0 ? "" : std::string(value, static_cast<std::size_t>(len));
}

bool HaveStrace()
{
    return access("/usr/bin/strace", X_OK) == 0 || access("/bin/strace", X_OK) == 0;
}

// Runs the tool under strace with a fault injected, into the system calls on path only if
// one is given (calls that name it, or a descriptor opened on it). LeakSanitizer, in a
// sanitizer build, cannot work under a tracer and would end the run with an error of its own.
std::vector<std::string> Strace(const std::string &inject, const std::string &path)
{
    std::vector<std::string> words = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f",
                                      "-o", "/dev/null", "-e", inject};
    if (!path.empty())
        words.insert(words.end(), {"-P", path});
    return words;
}

const std::vector<std::string> Held = Strace("inject=write:delay_enter=2000000:when=2");

// The tool under gdb, which runs commands as it stops; a fault the tool meets is its own.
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

// Runs the tool after a shell command, such as a resource limit or a umask.
std::vector<std::string> Shell(const std::string &command)
{
    return {"sh", "-c", command + " && exec \"$@\"", "sh"};
}

// Runs the tool as another user, from a test that runs as root.
std::vector<std::string> AsUser(uid_t uid, gid_t gid, const std::string &groups)
{
    std::vector<std::string> words = {"setpriv", "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(gid)};
    words.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
    return words;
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

// The tool where another user may run it, for the life of this object: the build tree may
// lie in a directory of root's alone. A wrapper script (tests/cross.sh) is left as it is:
// it and what it runs already lie where anyone may read them.
ToolForOthers::ToolForOthers()
{
    const char *bin = std::getenv("EXE2ZORM_BIN");
    hadSaved = bin != nullptr;
    saved = bin != nullptr ? bin : "";
    std::string tool = bin != nullptr ? bin : EXE2ZORM_BIN;
    Bytes program = ReadFile(tool);
    if (program.size() >= 2 && program[0] == '#' && program[1] == '!')
        return;
    chmod(dir.path.c_str(), 0755);
    WriteFile(dir / "exe2zorm", program);
    chmod((dir / "exe2zorm").c_str(), 0755);
    setenv("EXE2ZORM_BIN", (dir / "exe2zorm").c_str(), 1);
}

ToolForOthers::~ToolForOthers()
{
    if (hadSaved)
        setenv("EXE2ZORM_BIN", saved.c_str(), 1);
    else
        unsetenv("EXE2ZORM_BIN");
}

MzFile Rejected()
{
    MzFile mz;
    mz.signature = "ZM";
    return mz;
}

MzFile EndsInsideTheData()
{
    MzFile mz;
    mz.codeParas = 4;
    mz.dataLen = 40000;
    mz.bssEnd = 40000;
    mz.fileLen = 32 + 64 + 20000;  // one complete 16384-byte chunk of data, then the end
    return mz;
}

// The pid of the tool that a tracer started.
int TracedTool(int tracer)
{
    int tool = 0;
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" +
                           std::to_string(tracer) + "/children");
    children >> tool;
    return tool;
}

// Whether process pid holds a descriptor on the file of status st.
bool Holds(int pid, const struct stat &st)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &fd : ListDir(fds)) {
        struct stat seen;
        if (stat((fds + "/" + fd).c_str(), &seen) == 0 && seen.st_dev == st.st_dev &&
            seen.st_ino == st.st_ino)
            return true;
    }
    return false;
}

// The number of the system call that process pid is stopped in, or -1 while it runs.
long StoppedIn(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    file >> call;  // "running" reads as no number
    return file ? call : -1;
}

bool WaitUntil(const std::function<bool()> &done, int polls)
{
    for (int i = 0; i < polls; i++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Waits until the temporary appears in dir: the tool is then inside the conversion.
bool TempAppears(const std::string &dir, long size)
{
    return WaitUntil([&] {
        for (const std::string &name : ListDir(dir))
            if (name.rfind(TempPrefix, 0) == 0 && Status(dir + "/" + name).st_size >= size)
                return true;
        return false;
    });
}

