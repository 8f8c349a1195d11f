# Start-up of quadweb.com: DOS loads the image at offset 100h of one segment
# with CS = DS = ES = SS, the program segment prefix below it and the stack
# at the top of the segment.
#
# The compiled code is 32-bit operand code running in real mode (a 386 or
# later): it addresses through 32-bit registers, so their upper halves must
# be zero, and calls and returns push 32-bit addresses.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    movzwl %sp, %esp            # the stack pointer as a clean 32-bit offset

    # Zero the uninitialised data, which DOS leaves as it finds it.
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb

    # Give back to DOS all memory past this 64 KiB segment, so that the
    # graphics work buffer can be allocated from what is free.
    movb $0x4a, %ah
    movw $0x1000, %bx
    int $0x21

    # The tick count just before the entry runs.
    xorb %ah, %ah
    int $0x1a
    movw %dx, dos_start_ticks
    movw %cx, dos_start_ticks + 2

    # dos_main(tail, length): the command tail is in the prefix at 81h, its
    # length at 80h.
    movzbl 0x80, %eax
    pushl %eax
    pushl $0x81
    calll dos_main
    addl $8, %esp

    # Exit status in AL.
    movb $0x4c, %ah
    int $0x21
