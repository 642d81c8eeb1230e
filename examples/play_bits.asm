; play_bits.asm - plays wavpour's mode 1 output (1-bit samples, eight to a
; byte, the first in bit 7) through channel A of the AY-3-8912 of a Spectrum
; 128K/+2/+2A/+3: a 1 sets the channel's volume to 15, a 0 to 0.
;
;   wavpour sound.wav 1 > sample.asm
;   pasmo --bin play_bits.asm player.bin
;
; Loaded at 32768 (&8000) and entered there: LOAD "PLAYER.BIN" CODE then
; RANDOMIZE USR 32768. Memory from &8000 up is RAM bank 2, then from &C000
; bank 0 as BASIC leaves it paged; on every 128K model neither is contended
; by the video chip, so the loop below runs at its counted speed. It
; returns to BASIC when the last bit has been written and faded out.
;
; Channel A fades in from silence to the first bit's volume before the first
; sample and out to silence after the last, one volume step a write, 15
; writes 520 to 537 T-states apart (2.2 ms): a jump straight to volume 15
; would click. The fades stand outside the samples' timing. Channel A's
; volume is 0 when the player returns, so putting the mixer back makes no
; sound.
;
; Every byte is played as eight bits, bit 7 first. When the sample's length
; is not a multiple of eight, wavpour writes the last byte as gathered, its
; n bits at the LOW end: that byte plays 8-n zeros (silence) first, then its
; n bits.
;
; Rate: the CPU clock is 3546900 Hz on the 128K models, and
; 3546900 / 8000 = 443.36 T-states a sample. Each bit takes 443, an output
; rate of 8006.5 Hz (0.08% fast). For a machine clocked at 3.5 MHz (a 48K
; with an AY interface on the same ports) a sample is 3500000 / 8000 = 437.5
; T-states: in the seven-bit block change "ld a,27" to "ld a,26" and the five
; nops to seven; for bit 0 change "ld a,26" to "ld a,25" and the nop to
; three. Both then take 437. Each step of a delay count is 14 T-states, each
; nop 4.

ay_select equ &fffd             ; write: register number; read: its value
ay_data   equ &bffd             ; write: value for the selected register
ay_mixer  equ 7                 ; bit 0 tone A off, bit 3 noise A off
ay_vol_a  equ 8                 ; channel A volume, 0-15 (bit 4 = envelope)

        org 32768

start:
        di                      ; the ROM's interrupt would stretch a gap
        ld bc,ay_select
        ld a,ay_mixer
        out (c),a
        in a,(c)                ; the mixer as BASIC left it
        ld (mixer),a
        or %00001001            ; tone A and noise A off, the rest unchanged
        ld b,high ay_data
        out (c),a
        ld b,high ay_select
        ld a,ay_vol_a
        out (c),a               ; register 8 stays selected from here on
        ld b,high ay_data       ; BC = &bffd for every write in the loop
        ld hl,data              ; "data:" is wavpour's first line
        ld de,sample_end-data   ; eight bits per byte
        ld a,d
        or e
        jp z,finish             ; nothing to play: A = 0, nothing to fade from
        ld a,(hl)
        rlca                    ; the first bit into carry
        sbc a,a
        and 15
        call fade_in            ; up to the first bit's volume

; One pass per byte, eight writes 443 T-states apart. The byte is read where
; it lies: "rlc (hl)" moves its top bit into carry, and eight of them leave
; it as it was, so the sample can be played again. Bits 7 to 1 share one
; block; bit 0's block also steps to the next byte and tests for the end,
; and waits 30 T-states less for it. No branch inside differs in time: each
; "jp" takes 10 whether taken or not.
byte:
        rept 7
        rlc (hl)                ; 15  next bit into carry
        sbc a,a                 ;  4  carry set: &ff, clear: 0
        and 15                  ;  7  -> volume 15 or 0
        out (c),a               ; 12  to channel A's volume
        ld a,27                 ;  7
        dec a                   ;  4  \ 27 turns of 14
        jp nz,$-1               ; 10  /  = 378
        nop                     ;  4
        nop                     ;  4
        nop                     ;  4
        nop                     ;  4
        nop                     ;  4  -> 15+4+7+12+7+378+20 = 443
        endm

        rlc (hl)                ; 15  bit 0; the byte is whole again
        sbc a,a                 ;  4
        and 15                  ;  7
        out (c),a               ; 12
        inc hl                  ;  6  next byte
        ld a,26                 ;  7
        dec a                   ;  4  \ 26 turns of 14
        jp nz,$-1               ; 10  /  = 364
        nop                     ;  4
        dec de                  ;  6
        ld a,d                  ;  4
        or e                    ;  4
        jp nz,byte              ; 10  -> 15+4+7+12+6+7+364+4+6+4+4+10 = 443

        dec hl
        ld a,(hl)
        rrca                    ; the last bit into carry
        sbc a,a
        and 15                  ; its volume, where channel A is now
finish:
        call fade_out
        ld b,high ay_select
        ld a,ay_mixer
        out (c),a
        ld a,(mixer)
        ld b,high ay_data
        out (c),a
        ei
        ret

; Fades channel A from 0 up to the volume in A: 15 writes, each one step
; nearer, or the volume again once it is reached. Keeps HL and DE.
fade_in:
        push de
        ld d,a                  ; the volume to reach
        ld e,0                  ; channel A's volume now
        ld a,15                 ; writes to go
fade_in_step:
        push af
        ld a,e
        cp d
        jr nc,fade_in_write     ; reached
        inc e
fade_in_write:
        ld a,e
        out (c),a
        call fade_wait
        pop af
        dec a
        jr nz,fade_in_step
        pop de
        ret

; Fades channel A from the volume in A down to 0, in the same steps.
fade_out:
        ld e,a                  ; channel A's volume now
        ld d,15                 ; writes to go
fade_out_step:
        ld a,e
        or a
        jr z,fade_out_write     ; silent already
        dec e
fade_out_write:
        ld a,e
        out (c),a
        call fade_wait
        dec d
        jr nz,fade_out_step
        ret

; 465 T-states with the call; B is the data port's again at the end.
fade_wait:
        ld b,33                 ;  7
        djnz $                  ; 424 = 32 turns of 13 and a last one of 8
        ld b,high ay_data       ;  7
        ret                     ; 10, and 17 for the call

mixer:  defb 0

        include "sample.asm"
sample_end:
