// Test support: an MZ fixture builder, expected texts, and a runner for the built tool.
#ifndef EXE2ZORM_TESTS_SUPPORT_H
#define EXE2ZORM_TESTS_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<std::uint8_t> Bytes;

// An MZ executable described by its named fields. Fields left at -1 follow from the others.
// Every byte not set by a field is a pattern that depends on its file offset, so a copy
// from the wrong place is caught.
struct MzFile {
    std::string signature = "MZ";
    long lastPageBytes = -1;  // from the image's end
    long pages = -1;          // from the image's end
    long relocs = 1;
    long hdrParas = 2;        // a 32-byte header
    std::uint32_t entry = 0;  // CS:IP
    std::string zorm = "ZORM";
    long codeParas = 2;
    long dataLen = 20;
    long bssEnd = 100;
    long imageLen = -1;  // code + data
    long fileLen = -1;   // header + image; otherwise cut or extended to this length

    Bytes Build() const;
};

std::uint8_t PatternByte(std::size_t fileOffset);

extern const char *const Banner;
extern const char *const Usage;
std::string ErrorText(const std::string &message);  // "Error: " message, blank line
std::string Table(long code, long codeLen, long data, long dataLen, long bss, long bssLen,
                  long stack);

// The default MzFile's conversion, written out: its layout table, and its output as HexDump
// shows it. The tests that take the tool's own output as their reference rest on these.
extern const char *const MzFileTable;
extern const char *const MzFileOutput;
// Lines of 16 bytes in hexadecimal, each after its offset: "0010: 50 00 00 00 ...".
std::string HexDump(const Bytes &bytes);

// A fresh directory for one test, removed with everything in it afterwards.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void WriteFile(const std::string &path, const Bytes &bytes);
// Every entry below path, one line each, sorted: name, type and mode, owner and group,
// inode, links and extended attributes, then a link's target, a regular file's size, a
// hash of its bytes and its time of modification, or another file's time of modification
// (a FIFO or a device is never read). Equal listings mean nothing below path has changed,
// as strictly as the fault sweep sees it.
std::string Listing(const std::string &path);
Bytes ReadFile(const std::string &path);  // empty if missing
bool Exists(const std::string &path);
std::vector<std::string> ListDir(const std::string &path);  // sorted, without . and ..

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, or -1 when killed by a signal
    int signal;       // the signal that ended it, or 0
};

// Runs the built exe2zorm in dir with exactly these arguments, under the programs and
// options of prefix (strace), if any; EXE2ZORM_BIN names another binary, EXE2ZORM_RUNNER a
// program to run it with (wine). Its standard input is a scratch file that it may write and
// must not: a write there fails the test.
RunResult RunTool(const std::string &dir, const std::vector<std::string> &args,
                  const std::vector<std::string> &prefix = {});

// The same in two halves, for a test that acts while the tool runs. Its standard output
// and error go to files in capture. The tool starts with the default action for every
// signal, whatever the test runner ignores.
int StartTool(const std::string &dir, const std::vector<std::string> &args,
              const std::vector<std::string> &prefix, const std::string &capture);
RunResult FinishTool(int pid, const std::string &capture);

// EXE2ZORM_RUNNER runs a Windows build of the tool (under wine).
bool WindowsTool();

// The line that a failure writes on standard error: "exe2zorm: NAME: REASON" (NAME empty
// for the arguments). A reason that ends in ": " stands for one that goes on with words the
// test does not know, and ErrIs checks the line only that far.
std::string WhyLine(const std::string &name, const std::string &reason);
extern const char *const AnyReason;  // only the name is checked
// The reason on POSIX hosts; under wine, where the system words it otherwise, any reason.
std::string PosixReason(const std::string &reason);
// The system's words for the errno value error: strerror's, or "" for a Windows build,
// which has words of its own.
std::string SystemText(int error);
bool ErrIs(const std::string &err, const std::string &line);  // see WhyLine

#endif
