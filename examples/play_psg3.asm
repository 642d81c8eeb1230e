; play_psg3.asm - plays wavpour's mode 2 output (one 8-bit sample value per
; sample) through all three channels of the AY-3-8912 of a Spectrum
; 128K/+2/+2A/+3, their summed output following the sample value.
;
;   wavpour sound.wav 2 > sample.asm
;   pasmo --bin play_psg3.asm player.bin     (psg3_table.asm beside it)
;
; Loaded at 32768 (&8000) and entered there: LOAD "PLAYER.BIN" CODE then
; RANDOMIZE USR 32768. It returns to BASIC when the last sample has been
; written and faded out.
;
; Where it sits: the code, the table and the samples must all lie in
; uncontended memory, or the video chip stretches the loop's reads and the
; samples come out unevenly. From &8000 up is RAM bank 2, then from &C000
; bank 0 as BASIC leaves it paged; on every 128K model neither is contended.
; Below &8000 (bank 5, the screen's) is contended: keep the org at &8000 or
; above. psg3_table.asm, included after the code, pads up to the next
; 256-byte boundary itself; the samples follow the table's 768 bytes.
;
; With tone and noise of all three channels off in the mixer, each channel's
; output is held high and its volume alone sets its level; the chip adds the
; three. For each sample the table gives the three volumes, and the three
; writes follow each other 32 T-states apart: A first, then B, then C. A
; moves 32 T-states early and C 32 T-states late, so where the table moves
; them alike they move as if both had moved with B, and the step in the
; output lands in one place; the table keeps them alike where it can.
;
; All three channels fade in from silence to the first sample's volumes
; before the first sample and out to silence after the last, each write
; moving one channel by one volume step, each fade 2.0 to 3.2 ms long
; whatever its number of steps (up to 45): a jump straight to the first
; sample's level would click. The fades stand outside the samples' timing.
; Every volume is 0 when the player returns, so putting the mixer back makes
; no sound.
;
; play_sample plays any sample in memory: HL = its first byte, DE = how many
; samples (one a byte). A program with samples of its own (wavpour sound.wav
; 2 name, for a label other than "data") defines own_program before it
; includes this file, which then leaves out its org and start, and calls
; play_sample for each sample; its sample.asm, included at the end, holds
; them.
;
; Rate: the CPU clock is 3546900 Hz on the 128K models, and
; 3546900 / 8000 = 443.36 T-states a sample. The loop takes 443, an output
; rate of 8006.5 Hz (0.08% fast, a pitch change too small to hear).
; For a machine clocked at 3.5 MHz (a 48K with an AY interface on the same
; ports) a sample is 3500000 / 8000 = 437.5 T-states: change "ld b,15" to
; "ld b,14" in the loop and add two nops after the djnz, which gives 438.
; Each step of the delay count is 13 T-states, each nop 4.

ay_select equ &fffd             ; write: register number; read: its value
ay_data   equ &bffd             ; write: value for the selected register
ay_mixer  equ 7                 ; bits 0-2 tone A-C off, bits 3-5 noise A-C off
ay_vol_a  equ 8                 ; channel A volume, 0-15 (bit 4 = envelope)
ay_vol_b  equ 9
ay_vol_c  equ 10

        IF NOT DEFINED own_program
        org 32768

start:
        ld hl,data              ; "data:" is wavpour's first line
        ld de,sample_end-data   ; one sample per byte
        ENDIF

play_sample:
        di                      ; the ROM's interrupt would stretch a gap
        exx
        push hl                 ; BASIC needs HL' back as it was
        exx
        ld bc,ay_select
        ld a,ay_mixer
        out (c),a
        in a,(c)                ; the mixer as BASIC left it
        ld (mixer),a
        or %00111111            ; tone and noise of A, B and C off
        ld b,high ay_data
        out (c),a

        ld a,d
        or e
        jp z,finish             ; nothing to play: nothing to fade from
        push hl                 ; the first sample
        push de                 ; and the count, kept through the fade
        ld a,(hl)
        call volumes_of         ; the first sample's volumes
        call fade               ; from silence up to them
        call fade_wait          ; and the last step's wait
        pop hl
        ld (count),hl
        pop ix                  ; IX: the next sample
        exx                     ; the other set: the select port and the
        ld bc,ay_select         ; registers selected in the loop
        ld d,ay_vol_b
        ld e,ay_vol_c
        ld l,ay_vol_a
        exx
        ld bc,ay_select
        ld a,ay_vol_a
        out (c),a               ; channel A's volume selected for the loop
        ld b,high ay_data       ; this set: the data port

; One pass per sample, 443 T-states from one sample's writes to the next's,
; the same on every pass (the only branch inside, "jp nz", takes 10 whether
; taken or not). "exx" switches between the data port (BC) and the select
; port (BC'), so each volume write follows the last by exx, the select, exx
; and the write: 4 + 12 + 4 + 12 = 32 T-states. D, E and A hold the three
; volumes, D', E' and L' the registers to select; IX steps through the
; samples and IY, which BASIC needs, is left alone.
play:
        ld l,(ix+0)             ; 19  the sample value: the index
        inc ix                  ; 10
        ld h,high psg3_table    ;  7
        ld d,(hl)               ;  7  channel A's volume
        inc h                   ;  4
        ld e,(hl)               ;  7  channel B's
        inc h                   ;  4
        ld a,(hl)               ;  7  channel C's
        out (c),d               ; 12  channel A (register 8 is selected)
        exx                     ;  4
        out (c),d               ; 12  select B's register
        exx                     ;  4
        out (c),e               ; 12  channel B, 32 after A
        exx                     ;  4
        out (c),e               ; 12  select C's register
        exx                     ;  4
        out (c),a               ; 12  channel C, 32 after B
        exx                     ;  4
        out (c),l               ; 12  A's register again, for the next pass
        exx                     ;  4
        ld hl,(count)           ; 16
        dec hl                  ;  6
        ld (count),hl           ; 16
        ld a,h                  ;  4
        or l                    ;  4
        ld b,15                 ;  7
        djnz $                  ; 190 = 14 turns of 13 and a last one of 8
        ld b,high ay_data       ;  7  the delay used B, the port needs it back
        nop                     ;  4
        nop                     ;  4
        ld a,0                  ;  7  (waits that keep the flags)
        ld a,0                  ;  7
        jp nz,play              ; 10  -> 65+96+46+7+190+7+22+10 = 443

        ld a,(ix-1)             ; the last sample, where the channels are now
        call volumes_of
        ld hl,targets
        ld de,volumes
        ld bc,3
        ldir                    ; the fade starts from them
        xor a
        ld (targets),a          ; and ends in silence
        ld (targets+1),a
        ld (targets+2),a
finish:
        call fade
        ld bc,ay_select
        ld a,ay_mixer
        out (c),a
        ld a,(mixer)
        ld b,high ay_data
        out (c),a
        exx
        pop hl
        exx
        ei
        ret

; Sets the fade's targets to the table's volumes for the sample value in A.
volumes_of:
        ld c,a
        ld b,high psg3_table
        ld a,(bc)
        ld (targets),a
        inc b
        ld a,(bc)
        ld (targets+1),a
        inc b
        ld a,(bc)
        ld (targets+2),a
        ret

; The fades move one channel one volume setting a write, never writing a
; volume a channel already has: in rounds, A, B and C in turn, each that is
; not at its target yet moves one step nearer. Each step is a wait and then
; the write, the wait looked up by the number of steps (up to 45), so that
; any fade lasts at least fade_span T-states: from its first write to the
; first sample's (the fade-in adds its last step's wait), or from the last
; sample's to the write that reaches silence.
fade_span equ 7094              ; 2 ms at 3546900 Hz
fade_turn equ 28                ; T-states a turn of fade_wait's count
fade_rest equ 228               ; the least a step takes besides those turns

; Moves the channels from their volumes to the targets, and sets
; fade_turns for the steps (0 when there are none).
fade:
        ld hl,volumes
        ld de,3                 ; D: the steps, E: channels to count
fade_count:
        ld a,(hl)               ; the channel's volume
        inc hl
        inc hl
        inc hl
        sub (hl)                ; less its target
        jr nc,fade_count_add
        neg
fade_count_add:
        add a,d
        ld d,a
        dec hl
        dec hl
        dec e
        jr nz,fade_count
        ld e,d
        ld d,0
        ld hl,fade_waits
        add hl,de
        ld a,(hl)
        ld (fade_turns),a
        ld d,e                  ; steps to go
        ld a,d
        or a
        ret z                   ; at the targets already
fade_round:
        ld hl,volumes
        ld e,ay_vol_a
fade_channel:
        ld a,(hl)               ;  7  the channel's volume now
        inc hl                  ;  6
        inc hl                  ;  6
        inc hl                  ;  6
        cp (hl)                 ;  7  its target
        dec hl                  ;  6
        dec hl                  ;  6
        dec hl                  ;  6  (flags kept)
        jr z,fade_next          ;  7  there already: no write
        jr c,fade_up            ; 12
        dec a                   ;     (7 + 4 + 12 the other way)
        jr fade_write
fade_up:
        inc a                   ;  4
fade_write:
        ld (hl),a               ;  7
        push af                 ; 11
        call fade_wait          ; 44 + 28 a turn
        pop af                  ; 10
        ld bc,ay_select         ; 10
        out (c),e               ; 12  the channel's volume register
        ld b,high ay_data       ;  7
        out (c),a               ; 12
        dec d                   ;  4
        ret z                   ;  5  every channel at its target
fade_next:
        inc hl                  ;  6
        inc e                   ;  4
        ld a,e                  ;  4
        cp ay_vol_c+1           ;  7
        jr nz,fade_channel      ; 12  -> 228 + the turns, the least
        jr fade_round           ;     (a new round or a channel passed: more)

; Waits fade_turns turns of 28 T-states: 44 + 28 a turn with the call and
; the last turn's shorter "jr", 45 for none. Keeps BC, DE and HL.
fade_wait:
        ld a,(fade_turns)       ; 13
        or a                    ;  4
        ret z                   ;  5, 11 taken
fade_wait_turn:
        nop                     ;  4
        nop                     ;  4
        nop                     ;  4
        dec a                   ;  4
        jr nz,fade_wait_turn    ; 12
        ret                     ; 10, and 17 for the call

; For 0 to 45 steps, the turns that make the steps last fade_span between
; them: the least n with steps * (fade_rest + fade_turn * n) >= fade_span
; (none where the steps take that long by themselves).
fade_waits:
        defb 0
fade_steps defl 1
        rept 45
        if fade_span > fade_rest * fade_steps
fade_left defl fade_span - fade_rest * fade_steps   ; for the turns
        defb (fade_left + fade_turn * fade_steps - 1) / (fade_turn * fade_steps)
        else
        defb 0
        endif
fade_steps defl fade_steps + 1
        endm

mixer:   defb 0
count:   defw 0                 ; samples still to play
volumes: defb 0,0,0             ; A, B and C as last written; silent between runs
targets: defb 0,0,0
fade_turns: defb 0              ; fade_wait's turns for the steps of a fade

        include "psg3_table.asm"
        include "sample.asm"
sample_end:
