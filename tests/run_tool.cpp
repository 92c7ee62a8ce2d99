// Running the built tool from a test: its arguments, standard streams and signals, and
// what it printed and how it ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

static bool ViaRunner()
{
    const char *runner = std::getenv("EXE2ZORM_RUNNER");
    return runner != nullptr && *runner != '\0';
}

int StartTool(const std::string &dir, const std::vector<std::string> &args,
              const std::vector<std::string> &prefix, const std::string &capture)
{
    // EXE2ZORM_BIN and EXE2ZORM_RUNNER test another build, such as a Windows one under wine.
    const char *tool = std::getenv("EXE2ZORM_BIN");
    std::vector<std::string> words = prefix;
    if (ViaRunner())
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

RunResult FinishTool(int pid, const std::string &capture)
{
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult result;
    Bytes out = ReadFile(capture + "/stdout"), err = ReadFile(capture + "/stderr");
    // A Windows program writes its lines to standard output with CR LF.
    for (std::size_t i = 0; i < out.size(); i++)
        if (!(ViaRunner() && out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
            result.out.push_back(static_cast<char>(out[i]));
    result.err.assign(err.begin(), err.end());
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
