/* check_zorm PROGRAM ZORM-FILE: says whether PROGRAM fits for export and whether ZORM-FILE
 * is consistent and is what exe2zorm makes of PROGRAM, with the library alone. Exit 0 when
 * all three hold. */
#include <stdio.h>
#include <string.h>

#include <zorm.h>

static unsigned char Program[0x130000];
static unsigned char Zorm[0x30000];

static long ReadAll(const char *name, unsigned char *to, size_t size)
{
    FILE *f = fopen(name, "rb");
    size_t got;
    if (f == NULL)
        return -1;
    got = fread(to, 1, size, f);
    fclose(f);
    return (long)got;
}

int main(int argc, char **argv)
{
    ZormProgram p;
    ZormFile z;
    ZormMisfit m;
    ZormProblem problem;
    long long v[4];
    char text[ZORM_REASON_BYTES];
    unsigned char header[ZORM_HEADER_BYTES];
    int32_t layout[7];
    long programLen, zormLen;
    int bad = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: check_zorm PROGRAM ZORM-FILE\n");
        return 2;
    }
    programLen = ReadAll(argv[1], Program, sizeof Program);
    zormLen = ReadAll(argv[2], Zorm, sizeof Zorm);
    if (programLen < ZORM_MZ_HEADER_BYTES || zormLen < ZORM_HEADER_BYTES) {
        fprintf(stderr, "check_zorm: a file is missing or too short\n");
        return 2;
    }

    ZormReadMzHeader(&p, Program, ZORM_DEFAULT_STACK);
    p.FileLen = programLen;
    if (p.HdrSize + ZORM_INFO_BLOCK_BYTES <= (unsigned long)programLen)
        ZormReadInfoBlock(&p, Program + p.HdrSize);
    for (m = ZormNextMisfit(&p, ZormFits, v); m != ZormFits; m = ZormNextMisfit(&p, m, v)) {
        ZormReason(m, v, text, sizeof text);
        printf("misfit: %s %s\n", ZormMessage(m), text);
        bad = 1;
    }
    if (ZormLayoutKnown(&p)) {
        ZormLayout(&p, layout);
        printf("layout: code %ld %ld, data %ld %ld, bss %ld %ld, stack %ld\n", (long)layout[0],
               (long)layout[1], (long)layout[2], (long)layout[3], (long)layout[4], (long)layout[5],
               (long)layout[6]);
    }

    ZormReadHeader(&z, Zorm, zormLen);
    for (problem = ZormNextProblem(&z, ZormConsistent); problem != ZormConsistent;
         problem = ZormNextProblem(&z, problem)) {
        ZormProblemText(&z, problem, text, sizeof text);
        printf("problem: %s\n", text);
        bad = 1;
    }
    printf("stack and gap: %lld\n", ZormFileStack(&z));

    /* The ZORM file is the program's conversion: header, code and data; padding aside. */
    ZormMakeHeader(&p, header);
    if (bad || zormLen != ZormOutputLength(&p) || memcmp(header, Zorm, sizeof header) != 0 ||
        memcmp(Zorm + ZORM_HEADER_BYTES, Program + p.CodeStart, p.CodeLen) != 0 ||
        memcmp(Zorm + ZORM_HEADER_BYTES + ZormRoundUp(p.CodeLen), Program + p.DataStart, p.DataLen) != 0) {
        printf("not the conversion of %s\n", argv[1]);
        return 1;
    }
    printf("%s is the conversion of %s\n", argv[2], argv[1]);
    return 0;
}
