// Arguments into InFName, OutFName and StackLen; the usage text.
#ifndef EXE2ZORM_CMDLINE_H
#define EXE2ZORM_CMDLINE_H

#include "../exe2zorm.h"

Bool CommandLine(int argc, char **argv);
Bool Option(const char *arg);  // arg begins with "-" or "/"
Bool ReadNumber(const char *p, PDWord num);
char *FindExt(char *p);  // the "." that begins the extension, or null
void RemoveExt(char *p);
Bool SetExtension(char *fname, const char *ext);  // fname is a NameSize buffer
void Help();

#endif
