// Numbers in C notation: decimal, octal after "0", hexadecimal after "0x".
#include "cmdline.h"

// Value of digit c in the radix, or -1.
static int DigitValue(char c, unsigned radix)
{
    int digit;
    if (c >= '0' && c <= '9')
        digit = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
    else
        return -1;
    // Zero is refused as an invalid digit only by this check: '8' in octal gives 8, not below 8,
    // so -1; letters already fail for radix 10.
    return digit < static_cast<int>(radix) ? digit : -1;
}

Bool ReadDigits(const char *p, std::uint64_t *num)
{
    unsigned radix;
    std::uint64_t value = 0;

    // A bare "0x" is refused, while a lone "0" reads as octal zero because the loop below runs no
    // step.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        radix = 16;
        p += 2;
        if (*p == '\0')
            return False;
    } else if (p[0] == '0') {
        radix = 8;
        p++;
    } else if (p[0] >= '1' && p[0] <= '9') {
        radix = 10;
        value = static_cast<unsigned>(p[0] - '0');
        p++;
    } else {
        return False;
    }
    for (; *p != '\0'; p++) {
        int digit = DigitValue(*p, radix);
        if (digit < 0)
            return False;
        value = value * radix + static_cast<unsigned>(digit);
        // Clamping at each step keeps value * radix within 64 bits, since 0x100000000 * 16 + 15
        // still fits; "0x1FFFFFFFF" thus reads as 0x100000000.
        if (value > 0xFFFFFFFFu)
            value = 0x100000000u;
    }
    *num = value;
    return True;
}

Bool ReadNumber(const char *p, PDWord num)
{
    std::uint64_t value;
    // A clamped value is above 32 bits, so it is refused here.
    if (!ReadDigits(p, &value) || value > 0xFFFFFFFFu)
        return False;
    *num = static_cast<DWord>(value);
    return True;
}
