// Reading the MZ input, reporting its layout and writing the ZORM executable.
#ifndef EXE2ZORM_CONVERT_H
#define EXE2ZORM_CONVERT_H

#include "../exe2zorm.h"

void ReadDosHeader();  // checks FInput and sets the six layout values
void ShowValues();     // the layout table
void WriteZormHeader();
void WriteZormSegs();
void CopySegment(DWord start, DWord len);

#endif
