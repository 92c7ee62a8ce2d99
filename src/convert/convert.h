// Reading the MZ input, reporting its layout and writing the ZORM executable.
#ifndef EXE2ZORM_CONVERT_H
#define EXE2ZORM_CONVERT_H

#include "../exe2zorm.h"

void ReadDosHeader();  // checks FInput and sets the six layout values
void ShowValues();     // the layout table
void WriteZormHeader();
void WriteZormSegs();
// Copies len bytes from input offset start; endsEarly (RsnShortCode or RsnShortData) says why
// the input ended before them.
void CopySegment(DWord start, DWord len, TReason endsEarly);

#endif
