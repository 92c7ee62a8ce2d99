// Input analysis: is the MZ file exportable, and where do its code and data lie?
#include "convert.h"

// MZ header, the first 28 bytes of the file.
const Word MzLastPageBytes = 2;  // bytes used in the last 512-byte page, 0 = full
const Word MzPages = 4;          // 512-byte pages, the partial last one included
const Word MzRelocations = 6;
const Word MzHeaderParas = 8;
const Word MzEntry = 20;  // IP, then CS

// Information block that the start-up code puts at the start of the load image.
const Word InfoSignature = 4;  // "ZORM"
const Word InfoCodeParas = 8;  // the data segment starts this many paragraphs into the image
const Word InfoDataLen = 10;   // initialised data bytes
const Word InfoBssEnd = 12;    // end of uninitialised data, from the data segment's start

void ReadDosHeader()
{
    ReadBlock(0, 28);
    if (!TestText(0, "MZ")) {
        Why(RsnNotMz, Buffer[0], Buffer[1]);
        Error(ErrNotDosExe);
    }
    HdrSize = static_cast<DWord>(GetWord(MzHeaderParas)) * 16;

    // Signed and wide, so a header larger than its file gives an empty image, not a huge one.
    long long pages = GetWord(MzPages);
    long long lastPageBytes = GetWord(MzLastPageBytes);
    long long ImageLen = lastPageBytes == 0 ? pages * 512 - HdrSize
                                            : (pages - 1) * 512 + lastPageBytes - HdrSize;
    if (ImageLen < 0)
        ImageLen = 0;

    if (GetWord(MzRelocations) != 1) {
        Why(RsnRelocations, GetWord(MzRelocations));
        Error(ErrFarPointers);
    }
    if (GetDWord(MzEntry) != 0) {
        Why(RsnEntry, GetWord(MzEntry + 2), GetWord(MzEntry));
        Error(ErrNotZorm);
    }

    ReadBlock(HdrSize, 14);
    if (!TestText(InfoSignature, "ZORM")) {
        Why(RsnNoZorm);
        Error(ErrNotZorm);
    }
    CodeStart = HdrSize;
    CodeLen = static_cast<DWord>(GetWord(InfoCodeParas)) * 16;
    if (CodeLen > 0xFFFF) {
        Why(RsnCode64kB, CodeLen, CodeLen / 16);
        Error(ErrCode64kB);
    }
    DataStart = CodeStart + CodeLen;
    DataLen = GetWord(InfoDataLen);
    Word bssEnd = GetWord(InfoBssEnd);
    if (bssEnd < DataLen) {
        Why(RsnBssBeforeData, bssEnd, DataLen);
        Error(ErrBadInfo);
    }
    BssLen = bssEnd - DataLen;

    long long imageUsed = static_cast<long long>(CodeLen) + DataLen;
    if (imageUsed == 0) {
        Why(RsnEmpty);
        Error(ErrBadInfo);
    }
    if (imageUsed > ImageLen) {
        Why(RsnPastImage, imageUsed - ImageLen, ImageLen, CodeLen, DataLen);
        Error(ErrBadInfo);
    }
    long long dataSegment = static_cast<long long>(DataLen) + BssLen + StackLen;
    if (dataSegment > 0xFFFF) {
        Why(RsnData64kB, DataLen, BssLen, StackLen, dataSegment);
        Error(ErrData64kB);
    }
}
