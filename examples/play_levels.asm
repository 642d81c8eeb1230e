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
; and out to silence after the last, one volume step a write, each fade 2.0
; to 2.3 ms long whatever its number of steps: a jump straight to the first
; level would click. The fades stand outside the samples' timing. Channel A's volume is 0 when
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

; The fades move channel A one level a write, never writing a level it
; already has. Each step's wait is looked up by the number of steps, so
; that any fade lasts at least fade_span T-states: from its first write to
; the first sample's, or from the last sample's to the write that reaches 0.
fade_span equ 7094              ; 2 ms at 3546900 Hz
fade_turn equ 28                ; T-states a turn of fade_wait's count
fade_rest equ 58                ; the least a step takes besides those turns

; Fades channel A from 0 up to the level in A: a write, then a wait, for
; each level on the way. Keeps HL and DE.
fade_in:
        or a
        ret z                   ; the first level is 0: nothing to fade
        push hl
        push de
        ld d,a                  ; the level to reach: the number of steps
        call fade_pace
        ld e,0                  ; channel A's level now
fade_in_step:
        inc e                   ;  4
        ld a,e                  ;  4
        out (c),a               ; 12
        call fade_wait          ; 26 + 28 a turn
        ld a,e                  ;  4
        cp d                    ;  4
        jr nz,fade_in_step      ; 12  -> 66 + the turns
        pop de
        pop hl
        ret

; Fades channel A from the level in A down to 0: a wait, then a write, for
; each level on the way.
fade_out:
        or a
        ret z                   ; already silent
        ld d,a                  ; the number of steps
        call fade_pace
        ld e,d                  ; channel A's level now
fade_out_step:
        call fade_wait          ; 26 + 28 a turn
        dec e                   ;  4
        ld a,e                  ;  4
        out (c),a               ; 12
        jr nz,fade_out_step     ; 12  -> 58 + the turns (flags from "dec e")
        ret

; L = the turns of fade_wait for a fade of D steps (1-15). Keeps DE.
fade_pace:
        push de
        ld e,d
        ld d,0
        ld hl,fade_waits-1
        add hl,de
        ld l,(hl)
        pop de
        ret

; Waits L (1-255) turns of 28 T-states: 26 + 28 L with the call and the
; last turn's shorter "jr". Keeps BC.
fade_wait:
        ld a,l                  ;  4
fade_wait_turn:
        nop                     ;  4
        nop                     ;  4
        nop                     ;  4
        dec a                   ;  4
        jr nz,fade_wait_turn    ; 12
        ret                     ; 10, and 17 for the call

; For 1 to 15 steps, the turns that make the steps last fade_span between
; them: the least n with steps * (fade_rest + fade_turn * n) >= fade_span.
fade_waits:
fade_steps defl 1
        rept 15
fade_left defl fade_span - fade_rest * fade_steps   ; for the turns
        defb (fade_left + fade_turn * fade_steps - 1) / (fade_turn * fade_steps)
fade_steps defl fade_steps + 1
        endm

mixer:  defb 0

        include "sample.asm"
sample_end:
