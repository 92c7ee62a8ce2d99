// Test support for the output's tests on POSIX hosts: looking at files, running the tool
// with a fault injected, as another user or after a shell command, and catching it mid-run.
#ifndef EXE2ZORM_TESTS_POSIX_SUPPORT_H
#define EXE2ZORM_TESTS_POSIX_SUPPORT_H

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support.h"

extern const Bytes OldOutput;
extern const Bytes LongOld;  // an old output longer than any new one of the tests
extern const char *const TempPrefix;  // of the temporary's name
const uid_t Nobody = 65534;
const gid_t NoGroup = 65534;

// What the tool writes for input, made in a directory of its own: the reference of the
// tests that compare one way of writing an output with another. What the default MzFile
// converts to is written out as MzFileOutput, and Convert.DefaultFixture holds the tool to it.
Bytes Converted(const Bytes &input);

// Inputs that fail: one rejected at once ("ZM"), one whose data ends early, after a whole
// chunk of it has been copied.
MzFile Rejected();
MzFile EndsInsideTheData();

struct stat Status(const std::string &path);  // of the name itself, never through a link
mode_t Mode(const std::string &path);
bool IsLink(const std::string &path);
// An extended attribute's value, or "" when the file has none of that name.
std::string Attribute(const std::string &path, const char *name);

bool HaveStrace();
// Runs the tool under strace with a fault injected, into the system calls on path only if
// one is given (calls that name it, or a descriptor opened on it). LeakSanitizer, in a
// sanitizer build, cannot work under a tracer and would end the run with an error of its own.
std::vector<std::string> Strace(const std::string &inject, const std::string &path = "");
// Runs the tool under strace, held for two seconds as its second write starts.
extern const std::vector<std::string> Held;
// The tool under gdb, which runs commands as it stops; a fault the tool meets is its own.
// LeakSanitizer, in a sanitizer build, cannot work under a debugger either.
std::vector<std::string> UnderGdb(const std::vector<std::string> &commands);
bool HaveGdb();
// Runs the tool after a shell command, such as a resource limit or a umask.
std::vector<std::string> Shell(const std::string &command);
// Runs the tool as another user, from a test that runs as root.
std::vector<std::string> AsUser(uid_t uid, gid_t gid, const std::string &groups = "");

// A good input in dir, and nobody's old output sub/out of mode in nobody's directory sub.
void MakeNobodysOutput(const TempDir &dir, mode_t mode);

// The tool where another user may run it, for the life of this object: the build tree may
// lie in a directory of root's alone. A wrapper script (tests/cross.sh) is left as it is:
// it and what it runs already lie where anyone may read them.
struct ToolForOthers {
    TempDir dir;
    std::string saved;
    bool hadSaved;
    ToolForOthers();
    ~ToolForOthers();
};

int TracedTool(int tracer);  // the pid of the tool that a tracer started
bool Holds(int pid, const struct stat &st);  // process pid has a descriptor on that file
long StoppedIn(int pid);  // the system call process pid is stopped in, or -1
// Polls done every 10 ms, polls times at most (ten seconds by default), until it holds:
// whether it did. Every wait for a tool that runs beside a test is one of these.
bool WaitUntil(const std::function<bool()> &done, int polls = 1000);
// Waits until the temporary appears in dir, holding at least size bytes: the tool is then
// inside the conversion, and past making the temporary ready once it has written to it.
bool TempAppears(const std::string &dir, long size = 0);

#endif
