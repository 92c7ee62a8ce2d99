// libFuzzer harness for the library of the format's rules: any bytes, as a program and as a
// ZORM file, through every reader, check, text, writer and comparison, whole and cut short
// at every length the first byte picks. Nothing may read outside the bytes given, and
// every text must fit its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zorm/zorm.h"

static unsigned char Image[ZORM_MOST_IMAGE];
static unsigned char Other[ZORM_MOST_IMAGE];

static void Check(bool holds)
{
    if (!holds)
        std::abort();
}

static void Program(const std::uint8_t *data, std::size_t size, long long fileLen, std::uint32_t stack)
{
    char text[ZORM_REASON_BYTES];
    long long v[ZORM_VALUES];
    ZormProgram p;
    if (ZormReadProgram(&p, data, size, fileLen, stack) != ZormOk)
        return;
    int count = 0;
    for (ZormMisfit m = ZormNextMisfit(&p, ZormNoMisfit, v); m != ZormNoMisfit; m = ZormNextMisfit(&p, m, v))
        Check(++count <= ZormMisfitCount && ZormReason(m, v, text, sizeof text) < static_cast<int>(sizeof text) &&
              ZormMessage(m)[0] != '\0' && ZormMisfitId(m)[0] != '\0');
    ZormAnswer fits = ZormFits(&p);
    Check(count == 0 || fits == ZormNo);
    ZormLayout layout;
    Check((ZormMakeLayout(&p, &layout) == ZormOk) == (ZormLayoutKnown(&p) != 0));
    unsigned char header[ZORM_HEADER_BYTES];
    Check((ZormMakeHeader(&p, header, sizeof header) == ZormOk) == (fits == ZormYes));
    // A program that fits converts to a consistent ZORM file.
    if (fits == ZormYes) {
        ZormFile z;
        Check(ZormReadHeader(&z, header, sizeof header, ZormOutputLength(&p)) == ZormOk &&
              ZormConsistent(&z) == ZormYes);
    }
}

static void Zorm(const std::uint8_t *data, std::size_t size, long long fileLen)
{
    char text[ZORM_REASON_BYTES];
    ZormFile z;
    if (ZormReadHeader(&z, data, size, fileLen) != ZormOk)
        return;
    int count = 0;
    for (ZormProblem pr = ZormNextProblem(&z, ZormNoProblem); pr != ZormNoProblem; pr = ZormNextProblem(&z, pr))
        Check(++count <= ZormProblemCount &&
              ZormProblemText(&z, pr, text, sizeof text) < static_cast<int>(sizeof text) &&
              ZormProblemId(pr)[0] != '\0');
    Check(count == 0 || ZormConsistent(&z) == ZormNo);
    (void)ZormFileStack(&z);
    (void)ZormFieldName(static_cast<int>(data[0]) - 128);
}

// Every difference in turn, each with its text; no kind twice.
static void Differences(const std::uint8_t *data, std::size_t size, const unsigned char *image, std::size_t len,
                        bool againstProgram)
{
    char text[ZORM_REASON_BYTES];
    ZormDifference d;
    ZormDifferenceKind after = ZormNoDifference;
    for (;;) {
        ZormStatus status = againstProgram ? ZormVerifyProgram(image, len, data, size, ZORM_DEFAULT_STACK, after, &d)
                                           : ZormVerifyImage(image, len, data, size, after, &d);
        if (status != ZormOk || d.Kind == ZormNoDifference)
            return;
        Check(d.Kind > after && ZormDifferenceText(&d, text, sizeof text) < static_cast<int>(sizeof text) &&
              ZormDifferenceId(d.Kind)[0] != '\0');
        after = d.Kind;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint32_t stack = size > 30 ? static_cast<std::uint32_t>(data[28] | data[29] << 8) << 4 : 4096;
    std::size_t cut = size > 0 ? size * data[size - 1] / 255 : 0;  // a start of the file
    Program(data, size, static_cast<long long>(size), stack);
    Program(data, cut, -1, stack);
    Program(data, cut, static_cast<long long>(size), stack);
    Zorm(data, size, static_cast<long long>(size));
    Zorm(data, cut, -1);

    // The whole image written, then compared with the program and with itself.
    std::size_t len = 0;
    if (ZormWriteImage(data, size, stack, Image, sizeof Image, &len) == ZormOk) {
        ZormDifference d;
        Check(ZormVerifyProgram(Image, len, data, size, stack, ZormNoDifference, &d) == ZormOk &&
              d.Kind == ZormNoDifference);
        Check(ZormVerifyImage(Image, len, Image, len, ZormNoDifference, &d) == ZormOk && d.Kind == ZormNoDifference);
        std::memcpy(Other, Image, len);
        Other[data[0] % len] ^= 1;
        Differences(Other, len, Image, len, false);
        Differences(data, size, Other, len, true);
    }
    Differences(data, size, data, cut, false);
    Differences(data, cut, data, size, false);
    return 0;
}
