; hello.asm - prints HELLO on the Spectrum's screen and returns to BASIC.
; Assembled to hello.bin (pasmo --bin hello.asm hello.bin), loaded at 32768:
; LOAD "HELLO.BIN" CODE then RANDOMIZE USR 32768.

chan_open equ &1601             ; ROM: open the channel of stream A
print_a   equ &10               ; ROM: print the character in A

        org 32768

        ld a,2                  ; stream 2, the upper screen
        call chan_open
        ld hl,message
next:
        ld a,(hl)
        or a
        ret z                   ; the zero after the text ends it
        rst print_a
        inc hl
        jr next

message:
        defb "HELLO",0
