// What the compiler expects of a run-time library, for the DOS build: block
// fill and copy, and 64-bit division, which 32-bit code calls as functions.
// (The 32-bit libgcc would not do: its code is for protected mode, not for
// 32-bit operand code in a 16-bit segment.)
#include <stddef.h>
#include <stdint.h>

namespace {

// Long division a bit at a time; quotients of 32-bit values, the common
// case, go to the processor's own divide.
uint64_t divide_unsigned(uint64_t n, uint64_t d, uint64_t* remainder) {
    if ((n >> 32) == 0 && (d >> 32) == 0) {
        const uint32_t n32 = static_cast<uint32_t>(n);
        const uint32_t d32 = static_cast<uint32_t>(d);
        *remainder = n32 % d32;
        return n32 / d32;
    }
    uint64_t q = 0;
    uint64_t r = 0;
    for (int i = 63; i >= 0; --i) {
        r = r << 1 | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= uint64_t{1} << i;
        }
    }
    *remainder = r;
    return q;
}

uint64_t magnitude(int64_t v) {
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

}  // namespace

extern "C" {

void* memset(void* dest, int c, size_t n) {
    unsigned char* p = static_cast<unsigned char*>(dest);
    while (n-- > 0) *p++ = static_cast<unsigned char>(c);
    return dest;
}

void* memcpy(void* dest, const void* src, size_t n) {
    unsigned char* p = static_cast<unsigned char*>(dest);
    const unsigned char* q = static_cast<const unsigned char*>(src);
    while (n-- > 0) *p++ = *q++;
    return dest;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t r;
    return divide_unsigned(n, d, &r);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    divide_unsigned(n, d, &r);
    return r;
}

// Signed: the quotient rounds toward zero, the remainder takes the
// dividend's sign.
int64_t __divdi3(int64_t n, int64_t d) {
    uint64_t r;
    const uint64_t q = divide_unsigned(magnitude(n), magnitude(d), &r);
    return static_cast<int64_t>((n < 0) != (d < 0) ? 0 - q : q);
}

int64_t __moddi3(int64_t n, int64_t d) {
    uint64_t r;
    divide_unsigned(magnitude(n), magnitude(d), &r);
    return static_cast<int64_t>(n < 0 ? 0 - r : r);
}

}  // extern "C"
