/* The rules of the ZORM format, for C and C++: what makes a DOS MZ program fit for export
 * with exe2zorm, what exe2zorm writes for it, and what a ZORM executable is.
 *
 * Plain functions over bytes the caller has read: no global state, no output, no memory
 * taken, no exit. Every multi-byte field is little-endian, whatever the host. Every reader
 * takes a buffer and its length (a null buffer of length 0 is an empty one); a null pointer
 * or a buffer too short for a read is a returned status, never a read outside the bytes given.
 *
 * The answers are exe2zorm's, or say that they cannot be given: a question whose answer
 * needs bytes or a length that the caller has not given is answered ZormUnknown, never
 * "fits". The manual page zorm(3) has the whole interface and an example.
 *
 * While the version is 0.x the interface may change between releases: see CHANGELOG.md.
 */
#ifndef EXE2ZORM_ZORM_H
#define EXE2ZORM_ZORM_H

#include <stddef.h>
#include <stdint.h>

#include "zorm_version.h" /* ZORM_VERSION_MAJOR, _MINOR, _PATCH and ZORM_VERSION */

#ifdef __cplusplus
extern "C" {
#endif

#define ZORM_MZ_HEADER_BYTES 28   /* the part of the MZ header that is read */
#define ZORM_INFO_BLOCK_BYTES 14  /* the information block at the start of the load image */
#define ZORM_HEADER_BYTES 24      /* the ZORM executable's header */
#define ZORM_MAGIC 0x12345678UL
#define ZORM_DEFAULT_STACK 4096UL /* stack and gap without -s */
#define ZORM_MOST_STACK 0xFFFFFFF0UL /* the largest -s that exe2zorm takes */
#define ZORM_SEGMENT_LIMIT 65535L /* the most code, and data + bss + stack, a program may have */
#define ZORM_MOST_IMAGE 131080L   /* the longest ZORM file: 24 + 65520 code + 65536 data */
#define ZORM_REASON_BYTES 256     /* room for any reason, problem or difference text */
#define ZORM_VALUES 4             /* the values that come with a misfit */

/* The version of the library that was linked, as ZORM_VERSION gives it for the header. */
const char *ZormVersion(void);

/* The outcome of a call that reads, writes or compares. */
typedef enum ZormStatus {
    ZormOk,
    ZormNullPointer,   /* a pointer that may not be null is */
    ZormShortBuffer,   /* fewer bytes given than the read needs */
    ZormBadArgument,   /* a length that contradicts the bytes given, or an unknown field */
    ZormStackTooLarge, /* a stack and gap above ZORM_MOST_STACK, which exe2zorm refuses */
    ZormNotKnown,      /* the answer needs bytes or a length not given */
    ZormDoesNotFit,    /* the program has a misfit: exe2zorm writes nothing for it */
    ZormNoRoom,        /* the caller's buffer is too small for what is written */
    ZormStatusCount
} ZormStatus;

/* The status in words ("a null pointer"), and as a stable id ("null-pointer"). */
const char *ZormStatusText(ZormStatus status);
const char *ZormStatusId(ZormStatus status);

/* A question's answer: a null pointer, or a question about bytes not given, has none. */
typedef enum ZormAnswer { ZormNo = 0, ZormYes = 1, ZormUnknown = -1 } ZormAnswer;

/* A multiple of 16, rounding up; 0 above 0xFFFFFFF0. exe2zorm's one rounding: of the -s
 * value, of every length in the ZORM header and of its layout table. */
uint32_t ZormRoundUp(uint32_t size);

/* ---- A DOS program ---- */

/* Why a program does not fit, in the order exe2zorm checks. The comment names the values
 * that ZormCheck and ZormNextMisfit give for the reason. */
typedef enum ZormMisfit {
    ZormNoMisfit,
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

/* Every field of the 28-byte MZ header, by its offset. */
typedef struct ZormMzHeader {
    unsigned char Signature[2]; /* 0: "MZ" for a DOS program */
    uint16_t LastPageBytes;     /* 2: bytes in the last 512-byte page, 0 for a full one */
    uint16_t Pages;             /* 4: 512-byte pages, the last one included */
    uint16_t Relocations;       /* 6: entries in the relocation table */
    uint16_t HeaderParas;       /* 8: the header's length in paragraphs */
    uint16_t MinAlloc;          /* 10: paragraphs needed beyond the image */
    uint16_t MaxAlloc;          /* 12: paragraphs wanted beyond the image */
    uint16_t InitialSS;         /* 14 */
    uint16_t InitialSP;         /* 16 */
    uint16_t Checksum;          /* 18 */
    uint16_t InitialIP;         /* 20 */
    uint16_t InitialCS;         /* 22 */
    uint16_t RelocationTable;   /* 24: file offset of the relocation table */
    uint16_t Overlay;           /* 26 */
} ZormMzHeader;

/* The first entry of the relocation table: where the word it patches lies. */
typedef struct ZormRelocation {
    int Known;                 /* the entry lies within the bytes given */
    uint16_t Offset, Segment;  /* the patched word's place, Segment:Offset in the image */
    long long FileOffset;      /* its file offset: HdrSize + Segment * 16 + Offset */
    int WordKnown;             /* the patched word lies within the bytes given */
    uint16_t Word;             /* the word there */
} ZormRelocation;

/* What is known of a program. Filled by the readers below; fields of the information block
 * and the layout mean something only once ZormLayoutKnown says so. */
typedef struct ZormProgram {
    long long FileLen;   /* the file's length; -1 while unknown */
    long long LeastLen;  /* the bytes given: the file is at least this long */
    uint32_t StackLen;   /* stack and gap, rounded up to 16 as exe2zorm rounds -s */
    int HasHeader;       /* the MZ header has been read */
    ZormMzHeader Mz;
    ZormRelocation Relocation;
    uint32_t HdrSize;    /* header paragraphs * 16: the file offset of the load image */
    long long ImageLen;  /* load-image length the header states; 0 for a header past it */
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

/* The first len bytes of a program file (all of it, or its start), fileLen its length (-1
 * when unknown, otherwise at least len), stackLen the -s value. Reads the MZ header, the
 * relocation entry and the information block where the bytes hold them; what they do not
 * hold stays unknown. ZormStackTooLarge for a -s value that exe2zorm refuses. */
ZormStatus ZormReadProgram(ZormProgram *p, const unsigned char *file, size_t len, long long fileLen,
                           uint32_t stackLen);
/* The same in two reads, for a caller that reads the file in pieces: the MZ header (the
 * file's first bytes, at least ZORM_MZ_HEADER_BYTES of them), then the information block
 * (ZORM_INFO_BLOCK_BYTES from file offset p->HdrSize). ZormReadMzHeader starts p afresh;
 * with fewer than 28 bytes it returns ZormShortBuffer and p knows only fileLen and stackLen.
 * ZormReadInfoBlock needs the header read first (ZormNotKnown otherwise). */
ZormStatus ZormReadMzHeader(ZormProgram *p, const unsigned char *mz, size_t len, long long fileLen,
                            uint32_t stackLen);
ZormStatus ZormReadInfoBlock(ZormProgram *p, const unsigned char *block, size_t len);
/* The information block is read and signed: the layout can be measured. */
int ZormLayoutKnown(const ZormProgram *p);

/* Whether p has misfit `check`: ZormYes (value, when not null, filled for its reason),
 * ZormNo, or ZormUnknown when the check needs what is not known. */
ZormAnswer ZormCheck(const ZormProgram *p, ZormMisfit check, long long value[ZORM_VALUES]);
/* The first misfit after `after` (ZormNoMisfit: from the start), or ZormNoMisfit when no
 * more is found; which does not mean that p fits: ask ZormFits. A file that is no MZ
 * program, or whose block is missing or unsigned, has nothing after that misfit. */
ZormMisfit ZormNextMisfit(const ZormProgram *p, ZormMisfit after, long long value[ZORM_VALUES]);
/* Whether exe2zorm converts p: ZormYes only when every check is known to pass. */
ZormAnswer ZormFits(const ZormProgram *p);

/* exe2zorm's message for the misfit, as it prints after "Error: " ("" for none). */
const char *ZormMessage(ZormMisfit m);
/* The misfit's stable id ("short-header", "not-mz", ...; "" for none). */
const char *ZormMisfitId(ZormMisfit m);
/* exe2zorm's reason, as it prints after "exe2zorm: NAME: ", into text (at most size bytes
 * with the NUL; text may be null when size is 0). Returns the reason's full length, as
 * snprintf does, or -1 for a null value. */
int ZormReason(ZormMisfit m, const long long value[ZORM_VALUES], char *text, size_t size);

/* exe2zorm's layout table, as signed 32-bit values: where code, data and bss lie in the
 * ZORM file and how long they are, and the stack and gap. */
typedef struct ZormLayout {
    int32_t CodeStart, CodeLen;
    int32_t DataStart, DataLen;
    int32_t BssStart, BssLen;
    int32_t StackLen;
} ZormLayout;
/* The table for p, whenever its layout is known (ZormNotKnown otherwise), misfits or not. */
ZormStatus ZormMakeLayout(const ZormProgram *p, ZormLayout *layout);

/* The header that exe2zorm writes for p, into header (size bytes, at least 24), and the
 * length of the whole file: only for a program known to fit (ZormDoesNotFit, ZormNotKnown
 * otherwise; ZormOutputLength then gives -1). */
ZormStatus ZormMakeHeader(const ZormProgram *p, unsigned char *header, size_t size);
long long ZormOutputLength(const ZormProgram *p);

/* The whole ZORM file that exe2zorm writes for the program file (all len bytes of it) with
 * -s stackLen, byte for byte, padding included, into image (size bytes). *length gets the
 * file's length, also with ZormNoRoom when size is too small (image is then untouched; a
 * null image of size 0 asks for the length alone). */
ZormStatus ZormWriteImage(const unsigned char *program, size_t len, uint32_t stackLen,
                          unsigned char *image, size_t size, size_t *length);

/* ---- A ZORM executable ---- */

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
/* The field's name in words ("code length"), for the offset of any of its bytes; "" outside. */
const char *ZormFieldName(int offset);

/* Reads the header from the file's first len bytes (at least 24); fileLen is the file's
 * length, -1 when unknown, otherwise at least len. */
ZormStatus ZormReadHeader(ZormFile *z, const unsigned char *header, size_t len, long long fileLen);
/* The stack and gap the header leaves: memory size less code, data and bss (negative for a
 * memory size smaller than its parts). */
long long ZormFileStack(const ZormFile *z);

/* What is wrong with a ZORM file. A file has none of these exactly when some program and
 * some -s make exe2zorm write this header and this length. */
typedef enum ZormProblem {
    ZormNoProblem,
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
    ZormDataTooLarge,    /* data, bss and stack that no program's 64 kB data segment gives */
    ZormProblemCount
} ZormProblem;

/* Whether z has the problem: ZormYes, ZormNo, or ZormUnknown (the length, for one). */
ZormAnswer ZormHasProblem(const ZormFile *z, ZormProblem problem);
/* The first problem after `after` (ZormNoProblem: from the start), or ZormNoProblem. */
ZormProblem ZormNextProblem(const ZormFile *z, ZormProblem after);
/* Whether exe2zorm writes this header and length for some program and -s. */
ZormAnswer ZormConsistent(const ZormFile *z);
/* The problem's stable id ("bad-magic", ...; "" for none). */
const char *ZormProblemId(ZormProblem problem);
/* The problem in words, with its values, into text; returns its full length (-1 for a
 * null z). */
int ZormProblemText(const ZormFile *z, ZormProblem problem, char *text, size_t size);

/* ---- Verifying a ZORM file ---- */

/* Where a ZORM file differs from what it is compared with, in the order they are looked
 * for: the header's fields, the code, the data, the length. Padding is never compared. */
typedef enum ZormDifferenceKind {
    ZormNoDifference,
    ZormDiffMagic,
    ZormDiffReserved,
    ZormDiffCodeLen,
    ZormDiffDataLen,
    ZormDiffBssLen,
    ZormDiffMemSize,
    ZormDiffCode,      /* the first code byte that differs */
    ZormDiffData,      /* the first data byte that differs */
    ZormDiffLength,
    ZormDifferenceCount
} ZormDifferenceKind;

typedef struct ZormDifference {
    ZormDifferenceKind Kind;
    long long Offset;    /* in the file: the field's, the byte's, or where one file ends */
    const char *Field;   /* "magic number", ..., "code", "data", "file length" */
    long long Expected;  /* the field's value, the byte, or the length expected */
    long long Actual;    /* the same in the file; -1 for a byte past its end */
} ZormDifference;

/* The first difference after `after` (ZormNoDifference: from the start) between the ZORM
 * file image (its len bytes, all of it) and what exe2zorm writes for the program file
 * (all programLen bytes) with -s stackLen; d->Kind is ZormNoDifference when none is left.
 * ZormDoesNotFit when exe2zorm converts no such program; ZormShortBuffer for an image
 * shorter than its header. */
ZormStatus ZormVerifyProgram(const unsigned char *image, size_t len, const unsigned char *program,
                             size_t programLen, uint32_t stackLen, ZormDifferenceKind after,
                             ZormDifference *d);
/* The same against another ZORM file, reference: the data's padding is known from the
 * information block at the start of the reference's load image (its code, or its data where
 * the code is empty); where that is not there, every data byte is compared. */
ZormStatus ZormVerifyImage(const unsigned char *image, size_t len, const unsigned char *reference,
                           size_t referenceLen, ZormDifferenceKind after, ZormDifference *d);
/* The difference's stable id ("code-length", "code-byte", ...; "" for none). */
const char *ZormDifferenceId(ZormDifferenceKind kind);
/* The difference in words ("code byte at file byte 30: 01, expected 00"); its
 * full length, or -1 for a null d. */
int ZormDifferenceText(const ZormDifference *d, char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
