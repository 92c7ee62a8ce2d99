// Complete conversions: the ZORM file byte for byte and the layout table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// Copies the half-open range [from, to) of b; the caller keeps to within b's size.
Bytes Slice(const Bytes &b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// Joins the parts in the order given.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The 24-byte header from its six fields, little-endian.
Bytes Header(std::uint32_t code, std::uint32_t data, std::uint32_t bss, std::uint32_t memory)
{
    // Six fields of 4 bytes make the 24-byte header. A fixed first value and a 0 come first, then
    // code, data, bss and memory, each written low byte first.
    Bytes b;
    for (std::uint32_t field : {0x12345678u, 0u, code, data, bss, memory})
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    return b;
}

// The options go before the names, and the output always lands in the same directory as out.zrm.
RunResult Convert(const TempDir &dir, const Bytes &input, std::vector<std::string> options = {})
{
    WriteFile(dir / "in.exe", input);
    options.push_back("in.exe");
    options.push_back("out.zrm");
    return RunTool(dir.path, options);
}

// The MZ header is 32 paragraphs, 512 bytes, and code is 0xF0 paragraphs, 3840 bytes. Data of
// 0x402 = 1026 bytes rounds up to 1040. bss is 0xC00 - 0x402 = 2046, rounded to 2048.
TEST(Convert, WorkedExample)
{
    MzFile mz;
    mz.hdrParas = 32;
    mz.codeParas = 0xF0;
    mz.dataLen = 0x0402;
    mz.bssEnd = 0x0C00;
    mz.imageLen = 4944;
    Bytes in = mz.Build();
    // Build's page fields: 10 full 512-byte pages plus 336 bytes make 5456, the 4944-byte image
    // plus the 512-byte header.
    ASSERT_EQ(in[2] | in[3] << 8, 336);
    ASSERT_EQ(in[4] | in[5] << 8, 11);

    TempDir dir;
    RunResult run = Convert(dir, in);
    EXPECT_EQ(run.out, Banner + Table(24, 3840, 3864, 1040, 4904, 2048, 4096));
    EXPECT_EQ(run.status, 0);

    // Little-endian fields: code 0x0F00 = 3840, data 0x0410 = 1040, bss 0x0800 = 2048. Memory
    // 0x2B10 = 11024, which is 3840 + 1040 + 2048 + 4096.
    const Bytes header = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00,
                          0x10, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x10, 0x2B, 0x00, 0x00};
    Bytes out = ReadFile(dir / "out.zrm");
    ASSERT_EQ(out.size(), 4904u);
    // The code sits at file offsets 512 to 4352 and the data at 4352 to 5378. The 14 padding bytes
    // up to 1040 repeat the data's first 14.
    EXPECT_EQ(out, Cat({header, Slice(in, 512, 4352), Slice(in, 4352, 5378),
                        Slice(in, 4352, 4366)}));
}

TEST(Convert, HeaderAndPaddingFromTheLastChunk)
{
    struct Case {
        const char *name;
        long codeParas, dataLen, bssEnd;
        std::vector<std::string> options;
        std::uint32_t stack;
    };
    const Case cases[] = {
        {"code 4656, data 837, bss 1483", 291, 837, 2320, {}, 4096},
        {"data a multiple of 16: no padding", 4, 64, 64, {}, 4096},
        {"no data", 4, 0, 40, {"-s0x20"}, 32},
        {"code of two chunks", 0x800, 37, 37, {}, 4096},
        {"data of three chunks", 2, 40003, 40003, {"-s0"}, 0},
        {"load image over 65535 bytes", 0xFFF, 4480, 4480, {"-s16"}, 16},
    };
    for (const Case &c : cases) {
        MzFile mz;
        mz.codeParas = c.codeParas;
        mz.dataLen = c.dataLen;
        mz.bssEnd = c.bssEnd;
        Bytes in = mz.Build();
        // The default fixture's MZ header is 32 bytes, so the code starts at offset 32 and the
        // data right after it.
        std::size_t code = static_cast<std::size_t>(c.codeParas) * 16, data = 32 + code;
        std::size_t dataLen = static_cast<std::size_t>(c.dataLen);
        std::uint32_t dataRounded = static_cast<std::uint32_t>((dataLen + 15) / 16 * 16);
        // bss is what lies between the data's end and bssEnd, rounded up to 16: 2320 - 837 = 1483,
        // which gives 1488.
        std::uint32_t bss = static_cast<std::uint32_t>((c.bssEnd - c.dataLen + 15) / 16 * 16);

        // Padding repeats the first bytes of the last chunk copied, at most 16384 bytes long.
        std::size_t lastChunk = dataLen == 0 ? 0 : (dataLen - 1) / 16384 * 16384;
        Bytes padding = Slice(in, data + lastChunk, data + lastChunk + (dataRounded - dataLen));

        TempDir dir;
        RunResult run = Convert(dir, in, c.options);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, Banner + Table(24, static_cast<long>(code), static_cast<long>(24 + code),
                                          dataRounded, static_cast<long>(24 + code + dataRounded),
                                          bss, c.stack))
            << c.name;
        // The memory field is the sum code + data + bss + stack.
        Bytes expected = Cat({Header(static_cast<std::uint32_t>(code), dataRounded, bss,
                                     static_cast<std::uint32_t>(code) + dataRounded + bss + c.stack),
                              Slice(in, 32, data), Slice(in, data, data + dataLen), padding});
        EXPECT_EQ(ReadFile(dir / "out.zrm"), expected) << c.name;
    }
}

// Only 3 data bytes are copied, so 13 padding bytes follow. They are the buffer's first 13: the 3
// data bytes, which overwrote code bytes 0 to 2, then code bytes 3 to 12 at input offsets 35 to
// 45.
TEST(Convert, ShortDataPaddingReachesIntoTheCode)
{
    MzFile mz;
    mz.codeParas = 3;
    mz.dataLen = 3;
    Bytes in = mz.Build();
    TempDir dir;
    ASSERT_EQ(Convert(dir, in).status, 0);
    Bytes out = ReadFile(dir / "out.zrm");
    // 24 header bytes, 48 bytes of code, and 3 data bytes padded to 16.
    ASSERT_EQ(out.size(), 24u + 48 + 16);
    // The 3 data bytes, then bytes 3 to 12 of the code, as the buffer still holds them.
    EXPECT_EQ(Slice(out, 72, 88), Cat({Slice(in, 80, 83), Slice(in, 80, 83), Slice(in, 35, 45)}));
}

// The fixture that most tests convert, written out; Table's text is the tool's.
TEST(Convert, DefaultFixture)
{
    // Code 32 at offset 24, data 32 at 56, bss 80 at 88, stack 4096; the file ends at 88.
    EXPECT_EQ(Table(24, 32, 56, 32, 88, 80, 4096), MzFileTable);
    TempDir dir;
    RunResult run = Convert(dir, MzFile().Build());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Banner + std::string(MzFileTable));
    EXPECT_EQ(HexDump(ReadFile(dir / "out.zrm")), MzFileOutput);
}

TEST(Convert, BundledExample)
{
    Bytes in = ReadFile(EXE2ZORM_EXAMPLE);
    ASSERT_GE(in.size(), 28u);
    // Bytes 8 and 9 of the MZ header count its paragraphs. The program's own header fields for
    // code paragraphs and data length follow at offsets 8 to 11 past it.
    std::size_t hdrSize = (in[8] | in[9] << 8) * 16u;
    std::size_t code = (in[hdrSize + 8] | in[hdrSize + 9] << 8) * 16u;
    std::size_t dataLen = in[hdrSize + 10] | in[hdrSize + 11] << 8;
    // The file must be exactly header, code and data, so the slices below cover all of it.
    ASSERT_EQ(in.size(), hdrSize + code + dataLen);

    TempDir dir;
    RunResult run = Convert(dir, in);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    // Code 32 bytes, data 41 (the message), uninitialised data 64, written out in full.
    EXPECT_EQ(run.out,
              "\n"
              "EXE2ZORM Version 0.6 - conversion utility, (C) 2026 the EXE2ZORM authors\n"
              "\n"
              "                    Segment   Start(image offset)  Lenght\n"
              "                   --------------------------------------\n"
              "                    CODE             24               32\n"
              "                    DATA             56               48\n"
              "                    BSS             104               64\n"
              "                    STACK + GAP    ----             4096\n");
    Bytes out = ReadFile(dir / "out.zrm");
    // The header (memory 32 + 48 + 64 + 4096 = 4240), the code, the data, and 7 bytes of
    // padding that repeat the data's first 7.
    EXPECT_EQ(HexDump(out),
              "0000: 78 56 34 12 00 00 00 00 20 00 00 00 30 00 00 00\n"
              "0010: 40 00 00 00 90 10 00 00 eb 0c 00 00 5a 4f 52 4d\n"
              "0020: 02 00 29 00 69 00 b8 02 00 8e d8 ba 00 00 b4 09\n"
              "0030: cd 21 b8 00 4c cd 21 90 48 65 6c 6c 6f 20 66 72\n"
              "0040: 6f 6d 20 61 20 5a 4f 52 4d 2d 72 65 61 64 79 20\n"
              "0050: 44 4f 53 20 70 72 6f 67 72 61 6d 21 0d 0a 24 01\n"
              "0060: 00 48 65 6c 6c 6f 20 66\n");
    // 41 data bytes round up to 48, so 7 bytes of padding follow.
    ASSERT_EQ(out.size(), 24 + code + (dataLen + 15) / 16 * 16);
    EXPECT_EQ(Slice(out, 24, 24 + code), Slice(in, hdrSize, hdrSize + code));
    // The code and the data are copied unchanged from the input.
    EXPECT_EQ(Slice(out, 24 + code, 24 + code + dataLen), Slice(in, hdrSize + code, in.size()));
}

}  // namespace
