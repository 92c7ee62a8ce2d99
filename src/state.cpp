// The conversion state and the helpers on Buffer and the two files.
#include "exe2zorm.h"

#include "host/hostfile.h"
#include "host/output.h"
#include "zorm/zorm.h"

char InFName[NameSize];
char OutFName[NameSize];
std::FILE *FInput;
std::FILE *FOutput;
DWord HdrSize;
DWord CodeStart;
DWord CodeLen;
DWord DataStart;
DWord DataLen;
DWord BssLen;
DWord StackLen = 0x1000;
Byte Buffer[BufferSize];

// The library's rounding, the one that every answer of it takes.
DWord roundUp(DWord size)
{
    return ZormRoundUp(size);
}

Word GetWord(Word i)
{
    return static_cast<Word>(Buffer[i] | (Buffer[i + 1] << 8));
}

DWord GetDWord(Word i)
{
    return GetWord(i) | (static_cast<DWord>(GetWord(i + 2)) << 16);
}

void SetDWord(Word i, DWord d)
{
    for (int n = 0; n < 4; n++, d >>= 8)
        Buffer[i + n] = static_cast<Byte>(d);
}

Bool TestText(Word pos, const char *text)
{
    for (; *text != '\0'; text++, pos++)
        if (Buffer[pos] != static_cast<Byte>(*text))
            return False;
    return True;
}

long long InputLength()
{
    // Asked only once a read has come up short, so the file is small: it ends before the
    // header, the information block or the data does. The position it leaves is never used.
    if (std::fseek(FInput, 0, SEEK_END) != 0)
        return -1;
    return std::ftell(FInput);
}

// len bytes from input offset pos into Buffer[0..]. A failure of the system ends the run;
// False when the input ends first, for the caller to say where.
static Bool ReadAt(DWord pos, Word len)
{
    if (std::fseek(FInput, static_cast<long>(pos), SEEK_SET) != 0) {
        WhyError(RsnSeekInput, HostLastError(), pos);
        Error(ErrSeekF);
    }
    if (std::fread(Buffer, 1, len, FInput) == len)
        return True;
    if (std::ferror(FInput)) {
        WhyError(RsnReadInput, HostLastError(), pos);
        Error(ErrReadF);
    }
    return False;
}

void ReadBlock(DWord pos, Word len)
{
    if (!ReadAt(pos, len)) {
        if (pos == 0)  // the header, the one block read from the start
            Why(RsnShortHeader, InputLength());
        else
            Why(RsnShortBlock, pos, InputLength());
        Error(ErrReadF);
    }
}

void OpenFiles(const char *in, const char *out)
{
    FInput = HostOpenInput(in);  // says why it fails
    if (FInput == nullptr)
        Error(ErrOpenFIn);
    // The output's path first: a name that may not be followed is refused whatever it
    // leads to. Then never write over the file about to be read.
    if (!OutputFind(out))
        Error(ErrOpenFOut);
    if (OutputIsInput(FInput))  // says why
        Error(ErrSameFile);
    FOutput = OutputCreate();
    if (FOutput == nullptr)
        Error(ErrOpenFOut);
    // Buffer is the only buffer: a stream's own would split each chunk into two system
    // calls and copy it once more. Should this fail, the streams merely stay buffered.
    (void)std::setvbuf(FInput, nullptr, _IONBF, 0);
    (void)std::setvbuf(FOutput, nullptr, _IONBF, 0);
}

void StartOutput()
{
    // Every byte the copy will read is there before the output's first byte changes: an
    // input cut short costs an output written in place nothing. The data follows the code.
    DWord end = DataStart + DataLen;
    if (!ReadAt(end - 1, 1)) {
        long long length = InputLength();
        if (length < static_cast<long long>(CodeStart) + CodeLen)
            Why(RsnShortCode, CodeStart + CodeLen, length);
        else
            Why(RsnShortData, end, length);
        Error(ErrReadF);
    }
    if (!OutputStart(FOutput, 24 + roundUp(CodeLen) + roundUp(DataLen)))
        Error(ErrWriteF);
}

Bool CloseFiles(Bool keepOutput)
{
    Bool kept = True;
    if (FInput != nullptr) {
        (void)std::fclose(FInput);  // read only: nothing can be lost
        FInput = nullptr;
    }
    if (FOutput != nullptr) {
        std::FILE *output = FOutput;
        FOutput = nullptr;
        if (keepOutput)
            kept = OutputKeep(output);
        else
            OutputDrop(output);
    }
    return kept;
}
