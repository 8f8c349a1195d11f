// The few machine operations the DOS services need: BIOS and DOS software
// interrupts, port output and bytes in video memory. Real mode, 386 or later.
#pragma once

#include <stdint.h>

// Writes a 16-bit word to an I/O port (low byte to port, high byte to
// port + 1: an index and its data register in one go).
inline void port_out16(uint16_t port, uint16_t value) {
    asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port));
}

// Loads FS with the VGA graphics window's segment, A000h. Only the drawing
// code uses FS; the compiler never touches it.
inline void video_segment_select() {
    asm volatile("movw %w0, %%fs" : : "r"(uint16_t{0xA000}));
}

// One latch load and one store at an offset of the graphics window: with
// set/reset on, the store writes the set/reset colour to the bit mask's
// pixels and the latched pixels to the others.
inline void video_latch_store(uint32_t offset) {
    uint8_t latch;
    asm volatile("movb %%fs:(%1), %0\n\tmovb %0, %%fs:(%1)"
                 : "=&q"(latch)
                 : "r"(offset)
                 : "memory");
}

inline uint8_t video_read(uint32_t offset) {
    uint8_t value;
    asm volatile("movb %%fs:(%1), %0" : "=q"(value) : "r"(offset) : "memory");
    return value;
}

// INT 10h: the BIOS video services. The mode set can be a long routine in a
// video BIOS, so every register is kept across it.
inline void bios_set_video_mode(uint8_t mode) {
    asm volatile("pushal\n\tint $0x10\n\tpopal" : : "a"(uint16_t{mode}) : "memory", "cc");
}

inline uint8_t bios_video_mode() {
    uint16_t ax = 0x0F00;
    asm volatile("pushl %%ebx\n\tint $0x10\n\tpopl %%ebx" : "+a"(ax) : : "memory", "cc");
    return static_cast<uint8_t>(ax & 0x7F);  // bit 7 only says "not cleared"
}

// INT 16h function 01h: the keystroke at the head of the buffer, without
// removing it. Returns false when the buffer is empty.
inline bool bios_key_peek(uint16_t* code) {
    uint16_t ax = 0x0100;
    bool waiting;
    asm volatile("int $0x16\n\tsetnz %1" : "+a"(ax), "=qm"(waiting) : : "memory", "cc");
    *code = ax;
    return waiting;
}

// INT 16h function 00h: waits for a keystroke and removes it.
inline uint16_t bios_key_read() {
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
    return ax;
}

// INT 1Ah function 00h: the tick count since midnight; *midnight is set when
// the BIOS reports (and so forgets) that a midnight has passed since the
// last read.
inline uint32_t bios_ticks(bool* midnight) {
    uint16_t ax = 0x0000;
    uint16_t cx;
    uint16_t dx;
    asm volatile("int $0x1a" : "+a"(ax), "=c"(cx), "=d"(dx) : : "memory", "cc");
    *midnight = (ax & 0xFF) != 0;
    return uint32_t{cx} << 16 | dx;
}

// INT 21h with AH = function, BX, CX and DX as given; returns AX and whether
// the carry flag (DOS's failure flag) was clear.
inline bool dos_call(uint8_t function, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t al,
                     uint16_t* ax_out) {
    uint16_t ax = static_cast<uint16_t>(function << 8 | (al & 0xFF));
    bool failed;
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(ax), "=qm"(failed), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "memory", "cc");
    if (ax_out != nullptr) *ax_out = ax;
    return !failed;
}

// INT 21h function 49h: gives a block allocated with function 48h back.
inline void dos_free(uint16_t segment) {
    uint16_t ax = 0x4900;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax)
                 : "r"(segment)
                 : "memory", "cc");
}

[[noreturn]] inline void dos_exit(uint8_t status) {
    asm volatile("int $0x21" : : "a"(uint16_t{0x4C00} | status) : "memory");
    __builtin_unreachable();
}
