/* The rules of the ZORM format, for C and C++: what makes a DOS MZ program fit for export
 * with exe2zorm, and what a ZORM executable is.
 *
 * Plain functions over bytes the caller has read: no global state, no output, no memory
 * taken, no exit. Every multi-byte field is little-endian, whatever the host.
 *
 * A program is examined in two reads: the MZ header (ZORM_MZ_HEADER_BYTES from offset 0),
 * then the information block (ZORM_INFO_BLOCK_BYTES from offset HdrSize). The checks run in
 * exe2zorm's order; exe2zorm stops at the first misfit, ZormNextMisfit lists all of them:
 *
 *     ZormProgram p;
 *     ZormReadMzHeader(&p, mz, 4096);
 *     ZormReadInfoBlock(&p, block);   (when the file holds it)
 *     p.FileLen = length;             (when known)
 *     for (m = ZormNextMisfit(&p, ZormFits, v); m != ZormFits; m = ZormNextMisfit(&p, m, v))
 *         ZormReason(m, v, text, sizeof text), ...
 */
#ifndef EXE2ZORM_ZORM_H
#define EXE2ZORM_ZORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZORM_MZ_HEADER_BYTES 28   /* the part of the MZ header that is read */
#define ZORM_INFO_BLOCK_BYTES 14  /* the information block at the start of the load image */
#define ZORM_HEADER_BYTES 24      /* the ZORM executable's header */
#define ZORM_MAGIC 0x12345678UL
#define ZORM_DEFAULT_STACK 4096UL /* stack and gap without -s */
#define ZORM_SEGMENT_LIMIT 65535L /* the most code, and data + bss + stack, a program may have */
#define ZORM_REASON_BYTES 256     /* room for any reason or problem text with its NUL */

/* Why a program does not fit, in the order exe2zorm checks. The comment names the values
 * that ZormNextMisfit and ZormCheck give for the reason. */
typedef enum ZormMisfit {
    ZormFits,
    ZormShortHeader,   /* 0: the file's length */
    ZormNotMz,         /* 0, 1: the first two bytes */
    ZormRelocations,   /* 0: the count */
    ZormEntry,         /* 0: CS, 1: IP */
    ZormShortBlock,    /* 0: the block's offset, 1: the file's length */
    ZormNoZorm,
    ZormCode64kB,      /* 0: bytes, 1: paragraphs */
    ZormBssBeforeData, /* 0: end of the uninitialised data, 1: the data's length */
    ZormEmpty,
    ZormPastImage,     /* 0: bytes past, 1: image, 2: code, 3: data */
    ZormData64kB,      /* 0: data, 1: uninitialised data, 2: stack and gap, 3: the sum */
    ZormShortCode,     /* 0: where the code ends, 1: the file's length */
    ZormShortData,     /* 0: where the data ends, 1: the file's length */
    ZormMisfitCount
} ZormMisfit;

/* What is known of a program. Fields of the information block and the layout mean
 * something only once HasBlock is set and BlockSignature is "ZORM" (see ZormLayoutKnown). */
typedef struct ZormProgram {
    unsigned char Signature[2]; /* "MZ" for a DOS program */
    uint16_t Relocations;
    uint16_t EntryCS, EntryIP;
    uint32_t HdrSize;    /* header paragraphs * 16: the file offset of the load image */
    long long ImageLen;  /* load-image length the header states; 0 for a header past it */
    uint32_t StackLen;   /* stack and gap the conversion gives the program */
    long long FileLen;   /* the file's length; -1 while unknown (ZormReadMzHeader's value) */
    int HasBlock;        /* the information block has been read */
    unsigned char BlockSignature[4];
    uint16_t CodeParas;  /* code length in paragraphs */
    uint16_t BssEnd;     /* end of the uninitialised data within the data segment */
    uint32_t CodeStart;  /* file offset of the code: HdrSize */
    uint32_t CodeLen;    /* CodeParas * 16 */
    uint32_t DataStart;  /* file offset of the initialised data */
    uint32_t DataLen;    /* initialised data length */
    uint32_t BssLen;     /* BssEnd - DataLen, wrapping when BssEnd is smaller */
} ZormProgram;

/* A multiple of 16, rounding up; 0 above 0xFFFFFFF0. */
uint32_t ZormRoundUp(uint32_t size);

/* Reads the first ZORM_MZ_HEADER_BYTES bytes of a file into p, which starts afresh:
 * no block, FileLen -1. stackLen is the -s value, rounded up to 16 as exe2zorm does. */
void ZormReadMzHeader(ZormProgram *p, const unsigned char *mz, uint32_t stackLen);
/* Reads the ZORM_INFO_BLOCK_BYTES bytes at file offset p->HdrSize into p. */
void ZormReadInfoBlock(ZormProgram *p, const unsigned char *block);
/* The information block is read and signed: the layout can be measured. */
int ZormLayoutKnown(const ZormProgram *p);

/* One check: check itself if p fails it (value filled for its reason), otherwise ZormFits,
 * also when what the check needs is not known yet. */
ZormMisfit ZormCheck(const ZormProgram *p, ZormMisfit check, long long value[4]);
/* The first misfit after `after` (ZormFits: from the start), or ZormFits when no more can
 * be found. A file that is no MZ program, or whose block is missing or unsigned, has
 * nothing after that misfit. */
ZormMisfit ZormNextMisfit(const ZormProgram *p, ZormMisfit after, long long value[4]);
/* exe2zorm's message for the misfit, as it prints after "Error: ". */
const char *ZormMessage(ZormMisfit m);
/* exe2zorm's reason, as it prints after "exe2zorm: NAME: ", into text (at most size bytes
 * with the NUL). Returns the reason's full length, as snprintf does. */
int ZormReason(ZormMisfit m, const long long value[4], char *text, size_t size);

/* The seven numbers of exe2zorm's layout table: code start and length, data start and
 * length, bss start and length, stack and gap, as signed 32-bit values. */
void ZormLayout(const ZormProgram *p, int32_t layout[7]);
/* The header that exe2zorm writes for p, and the length of the whole file. */
void ZormMakeHeader(const ZormProgram *p, unsigned char header[ZORM_HEADER_BYTES]);
long long ZormOutputLength(const ZormProgram *p);

/* A ZORM executable's header and length. */
typedef struct ZormFile {
    uint32_t Magic;     /* ZORM_MAGIC */
    uint32_t Reserved;  /* 0 */
    uint32_t CodeLen;   /* code bytes after the header, a multiple of 16 */
    uint32_t DataLen;   /* initialised data bytes after the code, a multiple of 16 */
    uint32_t BssLen;    /* uninitialised data, in memory only */
    uint32_t MemSize;   /* code + data + bss + stack and gap */
    long long FileLen;  /* -1 while unknown */
} ZormFile;

/* Offsets of the header's fields. */
enum ZormHeaderField {
    ZormFieldMagic = 0,
    ZormFieldReserved = 4,
    ZormFieldCode = 8,
    ZormFieldData = 12,
    ZormFieldBss = 16,
    ZormFieldMemory = 20
};
/* The field's name in words ("code length"), for the offset of any of its bytes. */
const char *ZormFieldName(int offset);

/* Reads the first ZORM_HEADER_BYTES bytes of a file; fileLen may be -1. */
void ZormReadHeader(ZormFile *z, const unsigned char *header, long long fileLen);
/* The stack and gap the header leaves: memory size less code, data and bss (may be
 * negative for a memory size smaller than its parts). */
long long ZormFileStack(const ZormFile *z);

/* What is wrong with a ZORM file; no file that exe2zorm writes has any of these. */
typedef enum ZormProblem {
    ZormConsistent,
    ZormBadMagic,
    ZormReservedSet,
    ZormCodeUnaligned,
    ZormDataUnaligned,
    ZormBssUnaligned,
    ZormMemoryUnaligned,
    ZormBadLength,       /* needs FileLen */
    ZormMemoryTooSmall,
    ZormNothing,         /* no code and no data */
    ZormCodeTooLarge,
    ZormDataTooLarge,    /* data + bss + stack beyond what any program may have */
    ZormProblemCount
} ZormProblem;

/* The first problem after `after` (ZormConsistent: from the start), or ZormConsistent. */
ZormProblem ZormNextProblem(const ZormFile *z, ZormProblem after);
/* The problem in words, with its values, into text; returns its full length. */
int ZormProblemText(const ZormFile *z, ZormProblem problem, char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
