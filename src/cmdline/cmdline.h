// Arguments into InFName, OutFName and StackLen; the usage text.
#ifndef EXE2ZORM_CMDLINE_H
#define EXE2ZORM_CMDLINE_H

#include "../exe2zorm.h"

Bool CommandLine(int argc, char **argv);
Bool Option(const char *arg);  // arg begins with "-" or "/"
Bool ReadNumber(const char *p, PDWord num);
// A number in C notation, however large: values above 32 bits all read as 0x100000000.
// Needs nothing else of the program (src/cmdline/number.cpp), so zorminfo reads -s# alike.
Bool ReadDigits(const char *p, std::uint64_t *num);
char *FindExt(char *p);  // the "." that begins the extension, or null
void RemoveExt(char *p);
Bool SetExtension(char *fname, const char *ext);  // fname is a NameSize buffer
void Help();

#endif
