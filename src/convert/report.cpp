// The layout table: where code, data and uninitialised data lie in the ZORM file.
#include "convert.h"

// Values are shown as signed 32-bit numbers, so a wrapped length reads negative.
static long Signed(DWord value)
{
    return static_cast<long>(static_cast<std::int32_t>(value));
}

void ShowValues()
{
    // 24 is the size of the ZORM header, which precedes the code in the output.
    DWord dataOffset = DataStart - HdrSize + 24;
    std::printf("%20sSegment   Start(image offset)  Lenght\n", "");
    std::printf("%19s--------------------------------------\n", "");
    std::printf("%20sCODE       %8ld            %5ld\n", "", Signed(CodeStart - HdrSize + 24),
                Signed(roundUp(CodeLen)));
    std::printf("%20sDATA       %8ld            %5ld\n", "", Signed(dataOffset),
                Signed(roundUp(DataLen)));
    std::printf("%20sBSS        %8ld            %5ld\n", "", Signed(dataOffset + roundUp(DataLen)),
                Signed(roundUp(BssLen)));
    std::printf("%20sSTACK + GAP    ----            %5ld\n", "", Signed(StackLen));
}
