// The library of the format's rules (src/zorm) held to exe2zorm: its answers, the image it
// writes and its verdict on a ZORM file are the converter's; what it cannot know it says;
// a null pointer or a short buffer is a returned status, never a read outside the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "zorm/zorm.h"

namespace {

// A ZORM header from its six fields, little-endian.
Bytes Header(std::uint32_t magic, std::uint32_t reserved, std::uint32_t code, std::uint32_t data,
             std::uint32_t bss, std::uint32_t memory)
{
    Bytes b;
    for (std::uint32_t field : {magic, reserved, code, data, bss, memory})
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    return b;
}

// Runs exe2zorm on the program with the options; the output file's bytes, empty when it
// wrote none.
Bytes Convert(const TempDir &dir, const Bytes &program, const std::vector<std::string> &options,
              RunResult *run = nullptr)
{
    WriteFile(dir / "in.exe", program);
    std::remove((dir / "out.zrm").c_str());
    std::vector<std::string> args = options;
    args.push_back("in.exe");
    args.push_back("out.zrm");
    RunResult result = RunTool(dir.path, args);
    if (run != nullptr)
        *run = result;
    return result.status == 0 ? ReadFile(dir / "out.zrm") : Bytes();
}

ZormProgram Read(const Bytes &program, long long fileLen, std::uint32_t stack = ZORM_DEFAULT_STACK,
                 std::size_t len = static_cast<std::size_t>(-1))
{
    ZormProgram p;
    EXPECT_EQ(ZormReadProgram(&p, program.data(), std::min(len, program.size()), fileLen, stack), ZormOk);
    return p;
}

// Every pointer that may not be null, null; every buffer one byte short, in a heap block of
// exactly that size, so that AddressSanitizer catches a read past it.
TEST(ZormLibrary, NullPointersAndShortBuffersAreStatuses)
{
    const Bytes program = MzFile().Build();
    Bytes image(ZORM_MOST_IMAGE);
    std::size_t length = 0;
    ASSERT_EQ(ZormWriteImage(program.data(), program.size(), 4096, image.data(), image.size(), &length), ZormOk);
    image.resize(length);
    ZormProgram p;
    ZormFile z;
    ZormLayout layout;
    ZormDifference d;
    unsigned char header[ZORM_HEADER_BYTES];
    long long v[ZORM_VALUES] = {1, 2, 3, 4};
    char text[ZORM_REASON_BYTES];

    EXPECT_EQ(ZormReadProgram(nullptr, program.data(), program.size(), -1, 4096), ZormNullPointer);
    EXPECT_EQ(ZormReadProgram(&p, nullptr, 28, -1, 4096), ZormNullPointer);
    EXPECT_EQ(ZormReadMzHeader(nullptr, program.data(), 28, -1, 4096), ZormNullPointer);
    EXPECT_EQ(ZormReadMzHeader(&p, nullptr, 28, -1, 4096), ZormNullPointer);
    EXPECT_EQ(ZormReadInfoBlock(nullptr, program.data(), 14), ZormNullPointer);
    EXPECT_EQ(ZormReadInfoBlock(&p, nullptr, 14), ZormNullPointer);
    EXPECT_EQ(ZormReadHeader(nullptr, image.data(), 24, -1), ZormNullPointer);
    EXPECT_EQ(ZormReadHeader(&z, nullptr, 24, -1), ZormNullPointer);
    EXPECT_EQ(ZormMakeLayout(nullptr, &layout), ZormNullPointer);
    EXPECT_EQ(ZormMakeHeader(nullptr, header, sizeof header), ZormNullPointer);
    EXPECT_EQ(ZormOutputLength(nullptr), -1);
    EXPECT_EQ(ZormWriteImage(nullptr, 100, 4096, image.data(), image.size(), &length), ZormNullPointer);
    EXPECT_EQ(ZormVerifyProgram(nullptr, 100, program.data(), program.size(), 4096, ZormNoDifference, &d),
              ZormNullPointer);
    EXPECT_EQ(ZormVerifyProgram(image.data(), image.size(), nullptr, 100, 4096, ZormNoDifference, &d),
              ZormNullPointer);
    EXPECT_EQ(ZormVerifyProgram(image.data(), image.size(), program.data(), program.size(), 4096,
                                ZormNoDifference, nullptr),
              ZormNullPointer);
    EXPECT_EQ(ZormVerifyImage(image.data(), image.size(), nullptr, 100, ZormNoDifference, &d), ZormNullPointer);
    EXPECT_EQ(ZormCheck(nullptr, ZormNotMz, v), ZormUnknown);
    EXPECT_EQ(ZormNextMisfit(nullptr, ZormNoMisfit, v), ZormNoMisfit);
    EXPECT_EQ(ZormFits(nullptr), ZormUnknown);
    EXPECT_EQ(ZormLayoutKnown(nullptr), 0);
    EXPECT_EQ(ZormConsistent(nullptr), ZormUnknown);
    EXPECT_EQ(ZormHasProblem(nullptr, ZormBadMagic), ZormUnknown);
    EXPECT_EQ(ZormNextProblem(nullptr, ZormNoProblem), ZormNoProblem);
    EXPECT_EQ(ZormFileStack(nullptr), 0);
    EXPECT_EQ(ZormReason(ZormNotMz, nullptr, text, sizeof text), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(ZormProblemText(nullptr, ZormBadMagic, text, sizeof text), -1);
    EXPECT_EQ(ZormDifferenceText(nullptr, text, sizeof text), -1);
    // No text buffer at all: the length is still given, as snprintf gives it.
    EXPECT_EQ(ZormReason(ZormRelocations, v, nullptr, 0),
              static_cast<int>(std::strlen("1 relocations; a program linked with the ZORM start-up code has exactly 1")));

    // Short of every read: a start of the MZ header, one byte short of the others.
    for (std::size_t len : {1, 20, 27}) {
        Bytes mz(program.begin(), program.begin() + static_cast<long>(len));
        EXPECT_EQ(ZormReadMzHeader(&p, mz.data(), mz.size(), -1, 4096), ZormShortBuffer) << len;
        EXPECT_EQ(ZormFits(&p), ZormUnknown) << len;  // the start of a file of unknown length
    }
    ASSERT_EQ(ZormReadMzHeader(&p, program.data(), 28, -1, 4096), ZormOk);
    Bytes block(program.begin() + 32, program.begin() + 32 + 13);
    EXPECT_EQ(ZormReadInfoBlock(&p, block.data(), block.size()), ZormShortBuffer);
    EXPECT_EQ(ZormLayoutKnown(&p), 0);
    Bytes zorm(image.begin(), image.begin() + 23);
    EXPECT_EQ(ZormReadHeader(&z, zorm.data(), zorm.size(), -1), ZormShortBuffer);
    EXPECT_EQ(ZormVerifyProgram(zorm.data(), zorm.size(), program.data(), program.size(), 4096,
                                ZormNoDifference, &d),
              ZormShortBuffer);
    EXPECT_EQ(ZormVerifyImage(image.data(), image.size(), zorm.data(), zorm.size(), ZormNoDifference, &d),
              ZormShortBuffer);
    // A start of a program: what its bytes hold is read, nothing past them.
    for (std::size_t len = 0; len <= program.size(); len++) {
        Bytes start(program.begin(), program.begin() + static_cast<long>(len));
        EXPECT_EQ(ZormReadProgram(&p, start.data(), start.size(), -1, 4096), ZormOk) << len;
        EXPECT_EQ(ZormFits(&p), len == program.size() ? ZormYes : ZormUnknown) << len;
        Bytes out(ZORM_MOST_IMAGE);
        EXPECT_EQ(ZormWriteImage(start.data(), start.size(), 4096, out.data(), out.size(), &length),
                  len == program.size() ? ZormOk : ZormDoesNotFit)
            << len;
        EXPECT_EQ(ZormVerifyImage(image.data(), image.size(), start.data(), start.size(), ZormNoDifference, &d),
                  len < ZORM_HEADER_BYTES ? ZormShortBuffer : ZormOk)
            << len;
    }
    // An image into a buffer one byte short: no room, its length told, nothing written.
    Bytes small(image.size() - 1, 0xAA);
    EXPECT_EQ(ZormWriteImage(program.data(), program.size(), 4096, small.data(), small.size(), &length), ZormNoRoom);
    EXPECT_EQ(length, image.size());
    EXPECT_EQ(small, Bytes(image.size() - 1, 0xAA));
    length = 0;
    EXPECT_EQ(ZormWriteImage(program.data(), program.size(), 4096, nullptr, 0, &length), ZormNoRoom);
    EXPECT_EQ(length, image.size());
    EXPECT_EQ(ZormMakeHeader(&p, header, 23), ZormNoRoom);
    // A length shorter than the bytes given contradicts them.
    EXPECT_EQ(ZormReadProgram(&p, program.data(), program.size(), 10, 4096), ZormBadArgument);
    EXPECT_EQ(ZormReadHeader(&z, image.data(), image.size(), 30), ZormBadArgument);
}

// Every field of the MZ header, and the first relocation with the word it patches, where the
// bytes given hold them.
TEST(ZormLibrary, EveryMzFieldAndTheFirstRelocation)
{
    Bytes program = MzFile().Build();  // a 32-byte header, the block at 32
    const long fields[] = {0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0102, 28};  // offsets 10 to 20, 24
    const std::size_t at[] = {10, 12, 14, 16, 18, 24};
    for (std::size_t i = 0; i < 6; i++) {
        program[at[i]] = static_cast<std::uint8_t>(fields[i]);
        program[at[i] + 1] = static_cast<std::uint8_t>(fields[i] >> 8);
    }
    program[26] = 7;
    program[27] = 0;
    const Bytes entry = {0x02, 0x00, 0x01, 0x00};  // 0001:0002: file byte 32 + 16 + 2
    std::copy(entry.begin(), entry.end(), program.begin() + 28);
    ZormProgram p = Read(program, static_cast<long long>(program.size()));
    EXPECT_EQ(std::string(p.Mz.Signature, p.Mz.Signature + 2), "MZ");
    EXPECT_EQ(p.Mz.LastPageBytes, program.size() % 512);
    EXPECT_EQ(p.Mz.Pages, 1);
    EXPECT_EQ(p.Mz.Relocations, 1);
    EXPECT_EQ(p.Mz.HeaderParas, 2);
    EXPECT_EQ(p.Mz.MinAlloc, 0x1234);
    EXPECT_EQ(p.Mz.MaxAlloc, 0x5678);
    EXPECT_EQ(p.Mz.InitialSS, 0x9ABC);
    EXPECT_EQ(p.Mz.InitialSP, 0xDEF0);
    EXPECT_EQ(p.Mz.Checksum, 0x0102);
    EXPECT_EQ(p.Mz.InitialIP, 0);
    EXPECT_EQ(p.Mz.InitialCS, 0);
    EXPECT_EQ(p.Mz.RelocationTable, 28);
    EXPECT_EQ(p.Mz.Overlay, 7);
    ASSERT_TRUE(p.Relocation.Known);
    EXPECT_EQ(p.Relocation.Segment, 1);
    EXPECT_EQ(p.Relocation.Offset, 2);
    EXPECT_EQ(p.Relocation.FileOffset, 50);
    ASSERT_TRUE(p.Relocation.WordKnown);
    EXPECT_EQ(p.Relocation.Word, program[50] | program[51] << 8);
    // The bytes given end before the word, then before the entry.
    p = Read(program, -1, ZORM_DEFAULT_STACK, 51);
    EXPECT_TRUE(p.Relocation.Known);
    EXPECT_FALSE(p.Relocation.WordKnown);
    p = Read(program, -1, ZORM_DEFAULT_STACK, 31);
    EXPECT_FALSE(p.Relocation.Known);
}

// exe2zorm rounds -s up to 16 before it checks the data segment; the library rounds the
// stack it is given in the same way, wherever it takes it.
TEST(ZormLibrary, StackRoundedAsExe2zormRoundsIt)
{
    MzFile mz;
    mz.dataLen = 20;
    mz.bssEnd = 61430;  // + 4100 = 65530 fits unrounded; + 4112 = 65542 does not
    const Bytes program = mz.Build();
    TempDir dir;
    RunResult run;
    EXPECT_TRUE(Convert(dir, program, {"-s4100"}, &run).empty());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Error: Data + stack segment exceed 64kB."), std::string::npos) << run.out;

    ZormProgram p = Read(program, static_cast<long long>(program.size()), 4100);
    EXPECT_EQ(p.StackLen, 4112u);
    long long v[ZORM_VALUES];
    EXPECT_EQ(ZormCheck(&p, ZormData64kB, v), ZormYes);
    EXPECT_EQ(v[2], 4112);
    EXPECT_EQ(v[3], 65542);
    EXPECT_EQ(ZormFits(&p), ZormNo);
    // Set by hand, the stack is still taken rounded.
    p = Read(program, static_cast<long long>(program.size()), 4096);
    p.StackLen = 4100;
    EXPECT_EQ(ZormCheck(&p, ZormData64kB, v), ZormYes);
    ZormLayout layout;
    ASSERT_EQ(ZormMakeLayout(&p, &layout), ZormOk);
    EXPECT_EQ(layout.StackLen, 4112);
    // A -s that exe2zorm refuses gives no answer.
    EXPECT_EQ(ZormReadProgram(&p, program.data(), program.size(), -1, 0xFFFFFFF1u), ZormStackTooLarge);
    EXPECT_EQ(ZormFits(&p), ZormUnknown);
    run = RunTool(dir.path, {"-s0xFFFFFFF1", "in.exe", "out.zrm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage:"), std::string::npos);
    // Where it fits rounded, the library's header is exe2zorm's.
    mz.bssEnd = 61420;
    const Bytes fits = mz.Build();
    Bytes out = Convert(dir, fits, {"-s4100"});
    ASSERT_FALSE(out.empty());
    p = Read(fits, static_cast<long long>(fits.size()), 4100);
    unsigned char header[ZORM_HEADER_BYTES];
    ASSERT_EQ(ZormMakeHeader(&p, header, sizeof header), ZormOk);
    EXPECT_EQ(Bytes(header, header + sizeof header), Bytes(out.begin(), out.begin() + ZORM_HEADER_BYTES));
}

// "Not known" is never "fits" or "consistent": a length left unknown, a block not read.
TEST(ZormLibrary, UnknownIsNotFits)
{
    const Bytes program = MzFile().Build();  // 32 + 32 code + 20 data = 84 bytes
    struct Row {
        const char *name;
        std::size_t given;
        long long fileLen;
        ZormAnswer fits;
        ZormMisfit first;
    } rows[] = {
        {"the whole file", 84, 84, ZormYes, ZormNoMisfit},
        {"all its bytes, length unknown", 84, -1, ZormYes, ZormNoMisfit},
        {"header and block, length unknown", 46, -1, ZormUnknown, ZormNoMisfit},
        {"header and block, the whole length", 46, 84, ZormYes, ZormNoMisfit},
        {"header only, length unknown", 28, -1, ZormUnknown, ZormNoMisfit},
        {"header and block of a file cut in the data", 46, 70, ZormNo, ZormShortData},
        {"header and block of a file cut in the code", 46, 50, ZormNo, ZormShortCode},
        {"a file cut before its block", 40, 40, ZormNo, ZormShortBlock},
        {"27 bytes of a longer file", 27, -1, ZormUnknown, ZormNoMisfit},
        {"a file of 27 bytes", 27, 27, ZormNo, ZormShortHeader},
        {"an empty file", 0, 0, ZormNo, ZormShortHeader},
    };
    long long v[ZORM_VALUES];
    for (const Row &row : rows) {
        ZormProgram p = Read(program, row.fileLen, ZORM_DEFAULT_STACK, row.given);
        EXPECT_EQ(ZormFits(&p), row.fits) << row.name;
        EXPECT_EQ(ZormNextMisfit(&p, ZormNoMisfit, v), row.first) << row.name;
        unsigned char header[ZORM_HEADER_BYTES];
        EXPECT_EQ(ZormMakeHeader(&p, header, sizeof header),
                  row.fits == ZormYes ? ZormOk : row.fits == ZormNo ? ZormDoesNotFit : ZormNotKnown)
            << row.name;
        EXPECT_EQ(ZormOutputLength(&p) >= 0, row.fits == ZormYes) << row.name;
    }
    // The two-step readers: the block read, the length not given; then given.
    ZormProgram p;
    ASSERT_EQ(ZormReadMzHeader(&p, program.data(), 28, -1, 4096), ZormOk);
    ASSERT_EQ(ZormReadInfoBlock(&p, program.data() + p.HdrSize, ZORM_INFO_BLOCK_BYTES), ZormOk);
    EXPECT_EQ(ZormCheck(&p, ZormShortData, v), ZormUnknown);
    EXPECT_EQ(ZormFits(&p), ZormUnknown);
    p.FileLen = static_cast<long long>(program.size());
    EXPECT_EQ(ZormFits(&p), ZormYes);

    // A ZORM file whose length is not given: consistent but for the length, so not known.
    Bytes image(ZORM_MOST_IMAGE);
    std::size_t length = 0;
    ASSERT_EQ(ZormWriteImage(program.data(), program.size(), 4096, image.data(), image.size(), &length), ZormOk);
    ZormFile z;
    ASSERT_EQ(ZormReadHeader(&z, image.data(), ZORM_HEADER_BYTES, -1), ZormOk);
    EXPECT_EQ(ZormHasProblem(&z, ZormBadLength), ZormUnknown);
    EXPECT_EQ(ZormConsistent(&z), ZormUnknown);
    ASSERT_EQ(ZormReadHeader(&z, image.data(), length, static_cast<long long>(length)), ZormOk);
    EXPECT_EQ(ZormConsistent(&z), ZormYes);
    ASSERT_EQ(ZormReadHeader(&z, image.data(), ZORM_HEADER_BYTES, static_cast<long long>(length) + 1), ZormOk);
    EXPECT_EQ(ZormConsistent(&z), ZormNo);
}

// A load image that holds the code, the data and the information block, however short
// they are.
long WholeImage(const MzFile &mz)
{
    return std::max(mz.codeParas * 16 + mz.dataLen, static_cast<long>(ZORM_INFO_BLOCK_BYTES));
}

// The shortest unrounded length that rounds up to `rounded`.
long Unrounded(std::uint32_t rounded)
{
    return rounded == 0 ? 0 : static_cast<long>(rounded) - 15;
}

// A ZORM header and length is consistent exactly when some program and some -s make
// exe2zorm write it. Each row puts one field at, below or above its limit; the converter
// itself is asked. For rounded lengths the program tried has the shortest unrounded ones,
// so the smallest data segment, and a load image and file that hold all of its code and
// data: exe2zorm refuses it only where it refuses every program with these rounded lengths.
TEST(ZormExact, ConsistentExactlyWhenExe2zormWritesIt)
{
    const std::uint32_t M = ZORM_MAGIC;
    struct Row {
        const char *name;
        std::uint32_t magic, reserved, code, data, bss, stack;
        long long lengthChange;  // the file's length less what the header asks for
        ZormAnswer consistent;
    } rows[] = {
        {"a small program", M, 0, 32, 32, 80, 4096, 0, ZormYes},
        {"magic number", M + 1, 0, 32, 32, 80, 4096, 0, ZormNo},
        {"reserved field", M, 1, 32, 32, 80, 4096, 0, ZormNo},
        {"a file a byte long", M, 0, 32, 32, 80, 4096, 1, ZormNo},
        {"a file a byte short", M, 0, 32, 32, 80, 4096, -1, ZormNo},
        {"no code and no data", M, 0, 0, 0, 80, 4096, 0, ZormNo},
        {"data alone", M, 0, 0, 16, 0, 0, 0, ZormYes},
        {"code below its limit", M, 0, 65504, 16, 0, 4096, 0, ZormYes},
        {"code at its limit", M, 0, 65520, 16, 0, 4096, 0, ZormYes},
        {"code above its limit", M, 0, 65536, 16, 0, 4096, 0, ZormNo},
        {"code unaligned", M, 0, 65512, 16, 0, 4096, 0, ZormNo},
        {"data below its limit", M, 0, 16, 65520, 0, 0, 0, ZormYes},
        {"data at its limit", M, 0, 16, 65536, 0, 0, 0, ZormYes},
        {"data above its limit", M, 0, 16, 65552, 0, 0, 0, ZormNo},
        {"data at its limit with a stack", M, 0, 16, 65536, 0, 16, 0, ZormNo},
        {"bss below its limit", M, 0, 16, 0, 65520, 0, 0, ZormYes},
        {"bss at its limit", M, 0, 16, 0, 65536, 0, 0, ZormYes},
        {"bss above its limit", M, 0, 16, 0, 65552, 0, 0, ZormNo},
        {"bss unaligned", M, 0, 16, 0, 65528, 0, 0, ZormNo},
        {"stack below its limit beside 16 bytes of data", M, 0, 16, 16, 0, 65504, 0, ZormYes},
        {"stack at its limit beside 16 bytes of data", M, 0, 16, 16, 0, 65520, 0, ZormYes},
        {"stack above its limit beside 16 bytes of data", M, 0, 16, 16, 0, 65536, 0, ZormNo},
        {"stack alone at its limit", M, 0, 16, 0, 0, 65520, 0, ZormYes},
        {"data, bss and stack at their sum's limit", M, 0, 16, 4096, 4096, 57360, 0, ZormYes},
        {"data, bss and stack above their sum's limit", M, 0, 16, 4096, 4096, 57376, 0, ZormNo},
        {"data 16, bss 61440, stack 4096", M, 0, 16, 16, 61440, 4096, 0, ZormYes},
        {"data 16, bss 61440, stack 4112", M, 0, 16, 16, 61440, 4112, 0, ZormNo},
        {"memory smaller than its parts", M, 0, 32, 32, 80, static_cast<std::uint32_t>(-16), 0, ZormNo},
        {"memory unaligned", M, 0, 32, 32, 80, 4097, 0, ZormNo},
    };
    TempDir dir;
    for (const Row &row : rows) {
        std::uint32_t memory = row.code + row.data + row.bss + row.stack;
        long long length = 24 + static_cast<long long>(row.code) + row.data + row.lengthChange;
        Bytes header = Header(row.magic, row.reserved, row.code, row.data, row.bss, memory);
        ZormFile z;
        ASSERT_EQ(ZormReadHeader(&z, header.data(), header.size(), length), ZormOk);
        EXPECT_EQ(ZormConsistent(&z), row.consistent) << row.name;

        MzFile mz;
        mz.codeParas = std::min<long>(row.code / 16, 0xFFFF);
        mz.dataLen = std::min<long>(Unrounded(row.data), 0xFFFF);
        mz.bssEnd = std::min<long>(mz.dataLen + Unrounded(row.bss), 0xFFFF);
        mz.imageLen = WholeImage(mz);
        std::uint32_t stack = row.stack > 0xFFFFFFF0u ? 0 : row.stack;
        Bytes out = Convert(dir, mz.Build(), {"-s" + std::to_string(stack)});
        bool written = out.size() == static_cast<std::size_t>(length) && out.size() >= 24 &&
                       Bytes(out.begin(), out.begin() + 24) == header;
        EXPECT_EQ(written, row.consistent == ZormYes) << row.name;
    }
}

// The loose headers 0.6.5 called consistent: only their sum was checked.
TEST(ZormExact, LooseHeadersAreInconsistent)
{
    struct Row {
        const char *name;
        std::uint32_t code, data, bss, stack;
    } rows[] = {
        {"data 65,552", 16, 65552, 0, 0},
        {"bss 65,552", 16, 0, 65552, 0},
        {"a derived stack of 65,536 beside 16 bytes of data", 16, 16, 0, 65536},
    };
    for (const Row &row : rows) {
        Bytes header = Header(ZORM_MAGIC, 0, row.code, row.data, row.bss, row.code + row.data + row.bss + row.stack);
        ZormFile z;
        ASSERT_EQ(ZormReadHeader(&z, header.data(), header.size(), 24 + row.code + row.data), ZormOk);
        EXPECT_EQ(ZormConsistent(&z), ZormNo) << row.name;
        EXPECT_EQ(ZormNextProblem(&z, ZormNoProblem), ZormDataTooLarge) << row.name;
        EXPECT_STREQ(ZormProblemId(ZormDataTooLarge), "data-segment-too-long");
    }
}

// The image the library writes is exe2zorm's file byte for byte, padding included; each
// verifies against the program and against the other, and a change is named where it is.
TEST(ZormImage, WrittenAsExe2zormWritesIt)
{
    struct Row {
        const char *name;
        long codeParas, dataLen, bssEnd;
        const char *stack;
    } rows[] = {
        {"the fixture", 2, 20, 100, "4096"},
        {"3 bytes of data: padding from the code's last chunk", 2, 3, 3, "0x2000"},
        {"no code, 3 bytes of data: padding from the header composed", 0, 3, 40, "0"},
        {"no code, 20 bytes of data: the block at the data's start", 0, 20, 20, "4096"},
        {"data of one chunk and 3 bytes", 4, 16384 + 3, 16384 + 3, "16"},
        {"code of two chunks, data a multiple of 16", 2048, 32, 64, "100"},
        {"no data", 3, 0, 0, "4096"},
    };
    TempDir dir;
    for (const Row &row : rows) {
        MzFile mz;
        mz.codeParas = row.codeParas;
        mz.dataLen = row.dataLen;
        mz.bssEnd = row.bssEnd;
        mz.imageLen = WholeImage(mz);
        const Bytes program = mz.Build();
        Bytes expected = Convert(dir, program, {std::string("-s") + row.stack});
        ASSERT_FALSE(expected.empty()) << row.name;
        std::uint32_t stack = static_cast<std::uint32_t>(std::stoul(row.stack, nullptr, 0));
        Bytes image(expected.size());
        std::size_t length = 0;
        ASSERT_EQ(ZormWriteImage(program.data(), program.size(), stack, image.data(), image.size(), &length), ZormOk)
            << row.name;
        EXPECT_EQ(length, expected.size()) << row.name;
        EXPECT_EQ(HexDump(image), HexDump(expected)) << row.name;

        ZormDifference d;
        ASSERT_EQ(ZormVerifyProgram(expected.data(), expected.size(), program.data(), program.size(), stack,
                                    ZormNoDifference, &d),
                  ZormOk);
        EXPECT_EQ(d.Kind, ZormNoDifference) << row.name;
        // The padding differs: still the same file. Between two ZORM files the data's own
        // length is read from the information block at the start of the code.
        Bytes padded = expected;
        // The block that tells where the data ends starts the code, or the data without code.
        if (row.dataLen % 16 != 0 && (row.codeParas > 0 || row.dataLen >= ZORM_INFO_BLOCK_BYTES)) {
            padded.back() ^= 0xFF;
            ASSERT_EQ(ZormVerifyImage(padded.data(), padded.size(), expected.data(), expected.size(),
                                      ZormNoDifference, &d),
                      ZormOk);
            EXPECT_EQ(d.Kind, ZormNoDifference) << row.name;
            ASSERT_EQ(ZormVerifyProgram(padded.data(), padded.size(), program.data(), program.size(), stack,
                                        ZormNoDifference, &d),
                      ZormOk);
            EXPECT_EQ(d.Kind, ZormNoDifference) << row.name;
        }
    }
}

TEST(ZormImage, FirstDifferenceNamed)
{
    // The text that zorm.h gives as its example.
    ZormDifference example = {ZormDiffCode, 30, "code", 0, 1};
    char line[ZORM_REASON_BYTES];
    ZormDifferenceText(&example, line, sizeof line);
    EXPECT_STREQ(line, "code byte at file byte 30: 01, expected 00");

    const Bytes program = MzFile().Build();
    TempDir dir;
    const Bytes good = Convert(dir, program, {});
    ASSERT_EQ(good.size(), 24u + 32 + 32);
    struct Row {
        const char *name;
        std::size_t at;  // the byte changed; past the end: the file made longer
        ZormDifferenceKind kind;
        long long offset, expected, actual;
        const char *id, *field, *text;
    } rows[] = {
        {"memory size", 21, ZormDiffMemSize, 20, 4240, 4240 ^ 0x100, "memory-size", "memory size",
         "memory size (file byte 20): 4496, expected 4240"},
        {"a code byte", 30, ZormDiffCode, 30, good[30], good[30] ^ 1, "code-byte", "code", nullptr},
        {"a data byte", 56 + 19, ZormDiffData, 75, good[75], good[75] ^ 1, "data-byte", "data", nullptr},
        {"a byte more", good.size(), ZormDiffLength, 88, 88, 89, "file-length", "file length",
         "length: 89 bytes, expected 88"},
    };
    for (const Row &row : rows) {
        Bytes changed = good;
        if (row.at < changed.size())
            changed[row.at] ^= 1;
        else
            changed.push_back(0);
        for (int against = 0; against < 2; against++) {
            ZormDifference d;
            ZormStatus status = against == 0 ? ZormVerifyProgram(changed.data(), changed.size(), program.data(),
                                                                 program.size(), 4096, ZormNoDifference, &d)
                                             : ZormVerifyImage(changed.data(), changed.size(), good.data(),
                                                               good.size(), ZormNoDifference, &d);
            ASSERT_EQ(status, ZormOk) << row.name;
            EXPECT_EQ(d.Kind, row.kind) << row.name;
            EXPECT_EQ(d.Offset, row.offset) << row.name;
            EXPECT_EQ(d.Expected, row.expected) << row.name;
            EXPECT_EQ(d.Actual, row.actual) << row.name;
            EXPECT_STREQ(d.Field, row.field) << row.name;
            EXPECT_STREQ(ZormDifferenceId(d.Kind), row.id) << row.name;
            char text[ZORM_REASON_BYTES];
            ZormDifferenceText(&d, text, sizeof text);
            if (row.text != nullptr) {
                EXPECT_STREQ(text, row.text) << row.name;
            }
            // Nothing after it but the length, where the change made one.
            ZormDifferenceKind first = d.Kind;
            ASSERT_EQ(against == 0 ? ZormVerifyProgram(changed.data(), changed.size(), program.data(), program.size(),
                                                       4096, first, &d)
                                   : ZormVerifyImage(changed.data(), changed.size(), good.data(), good.size(), first,
                                                     &d),
                      ZormOk);
            EXPECT_EQ(d.Kind, ZormNoDifference) << row.name;
        }
    }
    // A program exe2zorm does not convert is no reference.
    ZormDifference d;
    Bytes cut(program.begin(), program.end() - 1);
    EXPECT_EQ(ZormVerifyProgram(good.data(), good.size(), cut.data(), cut.size(), 4096, ZormNoDifference, &d),
              ZormDoesNotFit);
}

// Ids: distinct, kebab-case, one for each misfit (the four that share exe2zorm's "Can't
// read input file." too), problem, difference and status; each listed in zorm(3).
TEST(ZormLibrary, StableIdsListedInTheManualPage)
{
    std::ifstream page(ZORM_MANUAL);
    std::stringstream text;
    text << page.rdbuf();
    std::string manual = std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");
    ASSERT_FALSE(manual.empty());
    const std::regex kebab("[a-z0-9]+(-[a-z0-9]+)*");
    auto check = [&](const char *list, int count, const char *(*id)(int)) {
        std::set<std::string> seen;
        for (int i = 0; i < count; i++) {
            std::string name = id(i);
            EXPECT_TRUE(std::regex_match(name, kebab)) << list << " " << i << ": " << name;
            EXPECT_TRUE(seen.insert(name).second) << list << ": " << name << " twice";
            // In the page as "\fBid\fR" in its list.
            EXPECT_NE(manual.find("\\fB" + name + "\\fR"), std::string::npos) << list << ": " << name;
        }
    };
    check("misfit", ZormMisfitCount - 1, [](int i) { return ZormMisfitId(static_cast<ZormMisfit>(i + 1)); });
    check("problem", ZormProblemCount - 1, [](int i) { return ZormProblemId(static_cast<ZormProblem>(i + 1)); });
    check("difference", ZormDifferenceCount - 1,
          [](int i) { return ZormDifferenceId(static_cast<ZormDifferenceKind>(i + 1)); });
    check("status", ZormStatusCount, [](int i) { return ZormStatusId(static_cast<ZormStatus>(i)); });
    EXPECT_STREQ(ZormMisfitId(ZormNoMisfit), "");
    EXPECT_STREQ(ZormMisfitId(static_cast<ZormMisfit>(99)), "");
    for (ZormMisfit m : {ZormShortHeader, ZormShortBlock, ZormShortCode, ZormShortData})
        EXPECT_STREQ(ZormMessage(m), "Can't read input file.");
    EXPECT_EQ(std::to_string(ZORM_VERSION_MAJOR) + "." + std::to_string(ZORM_VERSION_MINOR) + "." +
                  std::to_string(ZORM_VERSION_PATCH),
              EXE2ZORM_VERSION);
    EXPECT_STREQ(ZormVersion(), EXE2ZORM_VERSION);
}

}  // namespace
