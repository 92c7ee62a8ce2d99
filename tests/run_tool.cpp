// Running the built tool from a test: its arguments, standard streams and signals, and
// what it printed and how it ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

bool WindowsTool()
{
    const char *runner = std::getenv("EXE2ZORM_RUNNER");
    return runner != nullptr && *runner != '\0';
}

std::string WhyLine(const std::string &name, const std::string &reason)
{
    std::string line = "exe2zorm: " + (name.empty() ? "" : name + ": ") + reason;
    bool open = line.size() >= 2 && line.compare(line.size() - 2, 2, ": ") == 0;
    return open ? line : line + "\n";
}

const char *const AnyReason = "";

std::string PosixReason(const std::string &reason)
{
    return WindowsTool() ? AnyReason : reason;
}

std::string SystemText(int error)
{
    return WindowsTool() ? "" : std::strerror(error);
}

bool ErrIs(const std::string &err, const std::string &line)
{
    if (line.empty() || line.back() == '\n')
        return err == line;
    // The reason goes on: a single line, with more after what is known of it.
    return err.compare(0, line.size(), line) == 0 && err.size() > line.size() + 1 &&
           err.find('\n') == err.size() - 1;
}

int StartTool(const std::string &dir, const std::vector<std::string> &args,
              const std::vector<std::string> &prefix, const std::string &capture)
{
    // EXE2ZORM_BIN and EXE2ZORM_RUNNER test another build, such as a Windows one under wine.
    const char *tool = std::getenv("EXE2ZORM_BIN");
    std::vector<std::string> words = prefix;
    if (WindowsTool())
        words.push_back(std::getenv("EXE2ZORM_RUNNER"));
    words.push_back(tool != nullptr ? tool : EXE2ZORM_BIN);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    // Output goes to files, so a long error text cannot fill a pipe and stall the child.
    std::string outPath = capture + "/stdout", errPath = capture + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        // Standard input is a file that could be written, as a terminal can: a descriptor
        // mixed up on some path would show there (FinishTool checks it stays empty).
        int in = open((capture + "/stdin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0 || dup2(in, 0) < 0)
            _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ})
            signal(sig, SIG_DFL);
        struct rlimit noCore = {0, 0};  // signals that dump core leave none in the test's way
        setrlimit(RLIMIT_CORE, &noCore);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// What the tool wrote, with the line ends of this host: a Windows program ends its lines
// with CR LF.
static std::string Lines(const Bytes &bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i++)
        if (!(WindowsTool() && bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            text.push_back(static_cast<char>(bytes[i]));
    return text;
}

RunResult FinishTool(int pid, const std::string &capture)
{
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult result;
    Bytes out = ReadFile(capture + "/stdout"), err = ReadFile(capture + "/stderr");
    result.out = Lines(out);
    result.err = Lines(err);
    // Every end-to-end case checks this: a stray write to descriptor 0 is never by luck.
    if (!ReadFile(capture + "/stdin").empty())
        ADD_FAILURE() << "exe2zorm wrote to its standard input";
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return result;
}

RunResult RunTool(const std::string &dir, const std::vector<std::string> &args,
                  const std::vector<std::string> &prefix)
{
    TempDir capture;
    return FinishTool(StartTool(dir, args, prefix, capture.path), capture.path);
}
