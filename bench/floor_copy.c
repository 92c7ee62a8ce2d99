/* The floor for a conversion: a static C program that only copies the bytes exe2zorm
 * copies, in the same 16 kB chunks, and does nothing else.
 *   floor_copy INPUT OUTPUT OFFSET LENGTH
 * copies LENGTH bytes of INPUT from OFFSET into OUTPUT, created or truncated. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static char buffer[16384];

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    long left = atol(argv[4]);
    if (in < 0 || out < 0 || lseek(in, atol(argv[3]), SEEK_SET) < 0)
        return 1;
    while (left > 0) {
        long chunk = left > (long)sizeof buffer ? (long)sizeof buffer : left;
        if (read(in, buffer, (size_t)chunk) != chunk || write(out, buffer, (size_t)chunk) != chunk)
            return 1;
        left -= chunk;
    }
    return close(out) != 0;
}
