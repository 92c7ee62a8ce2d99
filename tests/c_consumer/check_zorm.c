/* check_zorm PROGRAM ZORM-FILE: says whether PROGRAM fits for export, whether ZORM-FILE is
 * consistent, and whether it is what exe2zorm makes of PROGRAM, with the library alone:
 * verified against the program, and against the image the library writes for it, which
 * must be the file byte for byte. Exit 0 when all hold, 1 when one does not, 2 for
 * trouble. */
#include <stdio.h>
#include <string.h>

#include <zorm.h>

#if ZORM_VERSION_MAJOR != 0 || ZORM_VERSION_MINOR < 6
#error "check_zorm is written for the library of exe2zorm 0.6"
#endif

static unsigned char Program[0x130000];
static unsigned char Zorm[ZORM_MOST_IMAGE + 1];
static unsigned char Written[ZORM_MOST_IMAGE];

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

/* Every difference between image and what it is compared with; 1 if there is one. */
static int ShowDifferences(const char *with, const unsigned char *image, size_t len,
                           const unsigned char *reference, size_t referenceLen, int program)
{
    ZormDifference d;
    ZormDifferenceKind after = ZormNoDifference;
    char text[ZORM_REASON_BYTES];
    int differs = 0;
    for (;;) {
        ZormStatus status =
            program ? ZormVerifyProgram(image, len, reference, referenceLen, ZORM_DEFAULT_STACK, after, &d)
                    : ZormVerifyImage(image, len, reference, referenceLen, after, &d);
        if (status != ZormOk) {
            printf("%s: not compared: %s (%s)\n", with, ZormStatusText(status), ZormStatusId(status));
            return 1;
        }
        if (d.Kind == ZormNoDifference)
            break;
        ZormDifferenceText(&d, text, sizeof text);
        printf("%s: %s: %s\n", with, ZormDifferenceId(d.Kind), text);
        differs = 1;
        after = d.Kind;
    }
    return differs;
}

int main(int argc, char **argv)
{
    ZormProgram p;
    ZormFile z;
    ZormMisfit m;
    ZormProblem problem;
    ZormLayout layout;
    ZormStatus status;
    long long v[ZORM_VALUES];
    char text[ZORM_REASON_BYTES];
    long programLen, zormLen;
    size_t writtenLen = 0;
    int bad = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: check_zorm PROGRAM ZORM-FILE\n");
        return 2;
    }
    programLen = ReadAll(argv[1], Program, sizeof Program);
    zormLen = ReadAll(argv[2], Zorm, sizeof Zorm);
    if (programLen < 0 || zormLen < 0) {
        fprintf(stderr, "check_zorm: a file cannot be read\n");
        return 2;
    }
    printf("library %s, header %s\n", ZormVersion(), ZORM_VERSION);

    status = ZormReadProgram(&p, Program, (size_t)programLen, programLen, ZORM_DEFAULT_STACK);
    if (status != ZormOk) {
        fprintf(stderr, "check_zorm: %s\n", ZormStatusText(status));
        return 2;
    }
    for (m = ZormNextMisfit(&p, ZormNoMisfit, v); m != ZormNoMisfit; m = ZormNextMisfit(&p, m, v)) {
        ZormReason(m, v, text, sizeof text);
        printf("misfit %s: %s %s\n", ZormMisfitId(m), ZormMessage(m), text);
    }
    if (ZormFits(&p) != ZormYes)
        bad = 1;
    if (ZormMakeLayout(&p, &layout) == ZormOk)
        printf("layout: code %ld %ld, data %ld %ld, bss %ld %ld, stack %ld\n", (long)layout.CodeStart,
               (long)layout.CodeLen, (long)layout.DataStart, (long)layout.DataLen, (long)layout.BssStart,
               (long)layout.BssLen, (long)layout.StackLen);

    status = ZormReadHeader(&z, Zorm, (size_t)zormLen, zormLen);
    if (status != ZormOk) {
        printf("not a ZORM file: %s\n", ZormStatusText(status));
        return 1;
    }
    for (problem = ZormNextProblem(&z, ZormNoProblem); problem != ZormNoProblem;
         problem = ZormNextProblem(&z, problem)) {
        ZormProblemText(&z, problem, text, sizeof text);
        printf("problem %s: %s\n", ZormProblemId(problem), text);
    }
    if (ZormConsistent(&z) != ZormYes)
        bad = 1;
    printf("stack and gap: %lld\n", ZormFileStack(&z));

    /* The ZORM file against the program's conversion, padding aside; then the image the
     * library writes, padding and all, against the file. */
    bad |= ShowDifferences("verify", Zorm, (size_t)zormLen, Program, (size_t)programLen, 1);
    status = ZormWriteImage(Program, (size_t)programLen, ZORM_DEFAULT_STACK, Written, sizeof Written,
                            &writtenLen);
    if (status != ZormOk) {
        printf("no image written: %s\n", ZormStatusText(status));
        bad = 1;
    } else {
        bad |= ShowDifferences("image", Zorm, (size_t)zormLen, Written, writtenLen, 0);
        if ((size_t)zormLen != writtenLen || memcmp(Zorm, Written, writtenLen) != 0) {
            printf("the image written is not the file byte for byte\n");
            bad = 1;
        }
    }
    if (bad) {
        printf("not the conversion of %s\n", argv[1]);
        return 1;
    }
    printf("%s is the conversion of %s\n", argv[2], argv[1]);
    return 0;
}
