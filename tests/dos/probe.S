# probe.com: writes "mode XX key N" to standard output: the BIOS video mode
# in hex and whether a keystroke is waiting (INT 16h function 01h).
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    movb $0x0f, %ah
    int $0x10
    andb $0x7f, %al
    movb %al, %bl
    shrb $4, %al
    call hex_digit
    movb %al, text + 5
    movb %bl, %al
    andb $0x0f, %al
    call hex_digit
    movb %al, text + 6
    movb $0x01, %ah
    int $0x16
    jz print
    movb $'1', text + 12
print:
    movb $0x09, %ah
    movw $text, %dx
    int $0x21
    movw $0x4c00, %ax
    int $0x21

hex_digit:
    addb $'0', %al
    cmpb $'9', %al
    jbe 1f
    addb $('A' - '9' - 1), %al
1:  ret

text:
    .ascii "mode XX key 0\r\n$"
