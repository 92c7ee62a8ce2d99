// The ZORM executable: a 24-byte header, then code and initialised data, each padded to 16.
#include "convert.h"

#include "../host/hostfile.h"

static void Write(Word len)
{
    // Any write shorter than asked fails the whole conversion.
    if (std::fwrite(Buffer, 1, len, FOutput) != len) {
        WhyError(RsnWrite, HostLastError());
        Error(ErrWriteF);
    }
}

void WriteZormHeader()
{
    // ReadDosHeader has checked the input by now, so the output only starts after the checks pass.
    StartOutput();
    SetDWord(0, 0x12345678);
    SetDWord(4, 0);
    SetDWord(8, roundUp(CodeLen));
    SetDWord(12, roundUp(DataLen));
    SetDWord(16, roundUp(BssLen));
    // The sum wraps at 32 bits.
    SetDWord(20, roundUp(CodeLen) + roundUp(DataLen) + roundUp(BssLen) + roundUp(StackLen));
    Write(24);
}

void WriteZormSegs()
{
    CopySegment(CodeStart, CodeLen, RsnShortCode);
    CopySegment(DataStart, DataLen, RsnShortData);
}

void CopySegment(DWord start, DWord len, TReason endsEarly)
{
    // Padding to 16 matches the roundUp lengths in the header. For len 20, rest is 4, so 12 bytes
    // follow and 32 = roundUp(20) are written.
    Word rest = static_cast<Word>(len % 16);
    DWord pos = start, end = start + len;

    if (std::fseek(FInput, static_cast<long>(start), SEEK_SET) != 0) {
        WhyError(RsnSeekInput, HostLastError(), start);
        Error(ErrSeekF);
    }
    while (pos < end) {
        // A chunk is at most BufferSize (16384), so it always fits a Word.
        Word chunk = end - pos > BufferSize ? BufferSize : static_cast<Word>(end - pos);
        if (std::fread(Buffer, 1, chunk, FInput) != chunk) {
            // ferror tells a failing read from an input that simply ends before end.
            if (std::ferror(FInput))
                WhyError(RsnReadInput, HostLastError(), pos);
            else
                Why(endsEarly, end, InputLength());
            Error(ErrReadF);
        }
        Write(chunk);
        pos += chunk;
    }
    // The padding is whatever the buffer starts with now: it carries no information.
    if (rest != 0)
        Write(static_cast<Word>(16 - rest));
}
