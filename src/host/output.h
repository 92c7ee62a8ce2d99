// The output's policy (output.cpp), written once for every host over the primitives of
// host.h: what the rest of the program calls, in this order. The output is written to a new
// temporary file beside the final one, which replaces the final file only once the
// conversion has succeeded; a failure leaves the final name as it was. Outputs that a new
// file cannot stand in for (devices, FIFOs, files with more than one name, files in
// directories where no file may be created) are written in place, and a regular file among
// them keeps its bytes until OutputStart. Each failure says Why.
#ifndef EXE2ZORM_OUTPUT_H
#define EXE2ZORM_OUTPUT_H

#include <cstdio>

#include "../exe2zorm.h"

Bool OutputFind(const char *name);      // where and how to write; False: refused
Bool OutputIsInput(std::FILE *input);   // the output found is the input itself, or may be
std::FILE *OutputCreate();              // binary writing, or null
// Writing starts now, length bytes in all; False when they cannot all be written.
Bool OutputStart(std::FILE *output, DWord length);
Bool OutputKeep(std::FILE *output);  // closes it and puts it in place; False on failure
void OutputDrop(std::FILE *output);  // closes it and removes the temporary, or cuts what was written in place

#endif
