// The ZORM executable: a 24-byte header, then code and initialised data, each padded to 16.
#include "convert.h"

static void Write(Word len)
{
    if (std::fwrite(Buffer, 1, len, FOutput) != len)
        Error(ErrWriteF);
}

void WriteZormHeader()
{
    StartOutput();
    SetDWord(0, 0x12345678);
    SetDWord(4, 0);
    SetDWord(8, roundUp(CodeLen));
    SetDWord(12, roundUp(DataLen));
    SetDWord(16, roundUp(BssLen));
    SetDWord(20, roundUp(CodeLen) + roundUp(DataLen) + roundUp(BssLen) + roundUp(StackLen));
    Write(24);
}

void WriteZormSegs()
{
    CopySegment(CodeStart, CodeLen);
    CopySegment(DataStart, DataLen);
}

void CopySegment(DWord start, DWord len)
{
    Word rest = static_cast<Word>(len % 16);

    if (std::fseek(FInput, static_cast<long>(start), SEEK_SET) != 0)
        Error(ErrSeekF);
    while (len > 0) {
        Word chunk = len > BufferSize ? BufferSize : static_cast<Word>(len);
        if (std::fread(Buffer, 1, chunk, FInput) != chunk)
            Error(ErrReadF);
        Write(chunk);
        len -= chunk;
    }
    // The padding is whatever the buffer starts with now: it carries no information.
    if (rest != 0)
        Write(static_cast<Word>(16 - rest));
}
