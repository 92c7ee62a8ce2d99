// libFuzzer harness for the command line: the input's NUL-separated pieces are the
// arguments. The names that result, and their host forms, must stay inside their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "host/hostfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args{"exe2zorm"};
    std::string piece;
    for (std::size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            args.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(piece);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    InFName[0] = OutFName[0] = '\0';
    StackLen = 0x1000;
    if (CommandLine(static_cast<int>(args.size()), argv.data())) {
        if (std::memchr(InFName, 0, NameSize) == nullptr ||
            std::memchr(OutFName, 0, NameSize) == nullptr)
            std::abort();
        if ((StackLen & 15) != 0)
            std::abort();
        char host[NameSize];
        HostName(InFName, host);
        HostName(OutFName, host);
    }
    return 0;
}
