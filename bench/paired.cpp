// Times two commands in pairs, one run of each after the other (in alternating order, so
// that drift of the machine falls on both alike), and reports the median of each and the
// median of the ratios B / A over the pairs.
//   paired RUNS A-PROGRAM [ARGS...] -- B-PROGRAM [ARGS...]
// Standard output of both goes to /dev/null.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char **environ;

static double RunOnce(char **argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
        std::perror(argv[0]);
        std::exit(2);
    }
    int status;
    waitpid(pid, &status, 0);
    auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(2);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv)
{
    int split = 2;
    while (split < argc && std::strcmp(argv[split], "--") != 0)
        split++;
    int runs = argc > 1 ? std::atoi(argv[1]) : 0;
    if (runs < 1 || split < 3 || split + 1 >= argc) {
        std::fprintf(stderr, "usage: paired RUNS A [ARGS...] -- B [ARGS...]\n");
        return 2;
    }
    argv[split] = nullptr;
    char **a = argv + 2, **b = argv + split + 1;
    for (int i = 0; i < 10; i++) {  // warm-up: caches, page cache, CPU frequency
        RunOnce(a);
        RunOnce(b);
    }
    std::vector<double> timesA, timesB, ratios;
    for (int i = 0; i < runs; i++) {
        double ta, tb;
        if (i % 2 == 0) {
            ta = RunOnce(a);
            tb = RunOnce(b);
        } else {
            tb = RunOnce(b);
            ta = RunOnce(a);
        }
        timesA.push_back(ta);
        timesB.push_back(tb);
        ratios.push_back(tb / ta);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("A median %.0f us, B median %.0f us, B/A median of %d pairs %.3f"
                " (quartiles %.3f-%.3f)\n",
                Median(timesA), Median(timesB), runs, Median(ratios),
                ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]);
    return 0;
}
