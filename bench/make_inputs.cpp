// Writes the benchmark's inputs with the tests' fixture builder:
//   small.exe   a small program (32 bytes of code, 20 of data);
//   largest.exe the largest legal input: a header of 0xFFFF paragraphs, 65520 bytes of
//               code and 65535 of data (legal with -s0, no uninitialised data).
#include <cstdio>
#include <string>

#include "../tests/support.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_inputs DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    WriteFile(dir + "/small.exe", MzFile().Build());

    MzFile largest;
    largest.hdrParas = 0xFFFF;
    largest.codeParas = 0x0FFF;
    largest.dataLen = 0xFFFF;
    largest.bssEnd = 0xFFFF;
    WriteFile(dir + "/largest.exe", largest.Build());
    return 0;
}
