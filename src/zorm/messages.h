/* exe2zorm's fixed messages for the misfits of a program, written once: exe2zorm prints them
   (src/errors.cpp) and the library gives them (ZormMessage). Literals, so that the tables
   holding them need no initialisation at run time. Not installed. */
#ifndef ZORM_MESSAGES_H
#define ZORM_MESSAGES_H

#define ZORM_MESSAGE_READ "Can't read input file."
#define ZORM_MESSAGE_NOT_MZ "Input file is not a DOS EXE-file."
#define ZORM_MESSAGE_NOT_EXPORTABLE "Input file is not exportable to ZORM."
#define ZORM_MESSAGE_RELOCATIONS "Program uses far or huge pointers or functions."
#define ZORM_MESSAGE_BAD_BLOCK "Bad ZORM information block."
#define ZORM_MESSAGE_CODE_64KB "Text segment exceeds 64kB."
#define ZORM_MESSAGE_DATA_64KB "Data + stack segment exceed 64kB."

#endif
