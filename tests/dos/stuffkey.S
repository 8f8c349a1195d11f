# stuffkey.com: puts one Esc keystroke into the BIOS keyboard buffer (INT 16h
# function 05h), so that the next program finds it already waiting.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    movb $0x05, %ah
    movw $0x011b, %cx
    int $0x16
    movb %al, %al                # AL = 0: stored, 1: buffer full
    movb $0x4c, %ah
    int $0x21
