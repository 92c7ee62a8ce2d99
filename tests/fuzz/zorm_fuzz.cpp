// libFuzzer harness for the library of the format's rules: any bytes, as a program and as a
// ZORM file, through every reader, check and text. Nothing may read outside the bytes
// given, and every text must fit its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zorm/zorm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    char text[ZORM_REASON_BYTES];
    long long v[4];
    if (size >= ZORM_MZ_HEADER_BYTES) {
        ZormProgram p;
        std::uint32_t stack = size > 30 ? static_cast<std::uint32_t>(data[28] | data[29] << 8) << 4 : 4096;
        ZormReadMzHeader(&p, data, stack);
        p.FileLen = static_cast<long long>(size);
        if (p.HdrSize + ZORM_INFO_BLOCK_BYTES <= size)
            ZormReadInfoBlock(&p, data + p.HdrSize);
        int count = 0;
        for (ZormMisfit m = ZormNextMisfit(&p, ZormFits, v); m != ZormFits; m = ZormNextMisfit(&p, m, v)) {
            if (++count > ZormMisfitCount || ZormReason(m, v, text, sizeof text) >= static_cast<int>(sizeof text) ||
                ZormMessage(m)[0] == '\0')
                std::abort();
        }
        std::int32_t layout[7];
        ZormLayout(&p, layout);
        unsigned char header[ZORM_HEADER_BYTES];
        ZormMakeHeader(&p, header);
        // A program that fits converts to a consistent ZORM file.
        if (count == 0 && ZormLayoutKnown(&p)) {
            ZormFile z;
            ZormReadHeader(&z, header, ZormOutputLength(&p));
            if (ZormNextProblem(&z, ZormConsistent) != ZormConsistent)
                std::abort();
        }
    }
    if (size >= ZORM_HEADER_BYTES) {
        ZormFile z;
        ZormReadHeader(&z, data, static_cast<long long>(size));
        int count = 0;
        for (ZormProblem pr = ZormNextProblem(&z, ZormConsistent); pr != ZormConsistent;
             pr = ZormNextProblem(&z, pr))
            if (++count > ZormProblemCount || ZormProblemText(&z, pr, text, sizeof text) >= static_cast<int>(sizeof text))
                std::abort();
        (void)ZormFileStack(&z);
        (void)ZormFieldName(static_cast<int>(data[0]) - 128);
    }
    return 0;
}
