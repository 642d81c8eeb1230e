; play_levels.asm - plays wavpour's mode 0 output (PSG volume levels 0-15,
; one byte per sample) through channel A of the AY-3-8912 of a Spectrum
; 128K/+2/+2A/+3.
;
;   wavpour sound.wav 0 > sample.asm
;   pasmo --bin play_levels.asm player.bin
;
; Loaded at 32768 (&8000) and entered there: LOAD "PLAYER.BIN" CODE then
; RANDOMIZE USR 32768. Memory from &8000 up is RAM bank 2, then from &C000
; bank 0 as BASIC leaves it paged; on every 128K model neither is contended
; by the video chip, so the loop below runs at its counted speed. It
; returns to BASIC when the last level has been written and faded out.
;
; Channel A fades in from silence to the first level before the first sample
; and out to silence after the last, one volume step a write, 15 writes 520 to
; 537 T-states apart (2.2 ms): a jump straight to the first level would click.
; The fades stand outside the samples' timing. Channel A's volume is 0 when
; the player returns, so putting the mixer back makes no sound.
;
; play_sample plays any sample in memory: HL = its first level, DE = how many.
; A program with samples of its own (wavpour sound.wav 0 name, for a label
; other than "data") defines own_program before it includes this file, which
; then leaves out its org and start, and calls play_sample for each sample;
; its sample.asm, included at the end, holds them.
;
; With tone and noise of channel A off in the mixer, the channel's output is
; held high and its volume register alone sets the level: writing a new level
; every 1/8000 s makes the chip a 4-bit DAC with its own logarithmic curve
; (wavpour has already mapped the samples through that curve).
;
; Rate: the CPU clock is 3546900 Hz on the 128K models, and
; 3546900 / 8000 = 443.36 T-states a sample. The loop takes 443, an output
; rate of 8006.5 Hz (0.08% fast, a pitch change too small to hear).
; For a machine clocked at 3.5 MHz (a 48K with an AY interface on the same
; ports) a sample is 3500000 / 8000 = 437.5 T-states: change "ld b,29" to
; "ld b,28" and the two nops to four, which gives 438. Each step of the
; delay count is 13 T-states, each nop 4.

ay_select equ &fffd             ; write: register number; read: its value
ay_data   equ &bffd             ; write: value for the selected register
ay_mixer  equ 7                 ; bit 0 tone A off, bit 3 noise A off
ay_vol_a  equ 8                 ; channel A volume, 0-15 (bit 4 = envelope)

        IF NOT DEFINED own_program
        org 32768

start:
        ld hl,data              ; "data:" is wavpour's first line
        ld de,sample_end-data   ; one level per byte
        ENDIF

play_sample:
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
        ld a,d
        or e
        jr z,finish             ; nothing to play: A = 0, nothing to fade from
        ld a,(hl)
        call fade_in            ; up to the first level

; One pass per sample, 443 T-states from one "out" to the next, the same on
; every pass (the only branch inside, "jp nz", takes 10 whether taken or not).
play:
        ld a,(hl)               ;  7  next level
        out (c),a               ; 12  to channel A's volume
        inc hl                  ;  6
        ld b,29                 ;  7
        djnz $                  ; 372 = 28 turns of 13 and a last one of 8
        ld b,high ay_data       ;  7  the delay used B, the port needs it back
        nop                     ;  4
        nop                     ;  4
        dec de                  ;  6
        ld a,d                  ;  4
        or e                    ;  4
        jp nz,play              ; 10  -> 7+12+6+7+372+7+4+4+6+4+4+10 = 443

        dec hl
        ld a,(hl)               ; the last level, where channel A is now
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

; Fades channel A from 0 up to the level in A: 15 writes, each one step
; nearer, or the level again once it is reached. Keeps HL and DE.
fade_in:
        push de
        ld d,a                  ; the level to reach
        ld e,0                  ; channel A's level now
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

; Fades channel A from the level in A down to 0, in the same steps.
fade_out:
        ld e,a                  ; channel A's level now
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
