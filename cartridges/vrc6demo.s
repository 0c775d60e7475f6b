; The bundled VRC6 cartridge (mapper 24). It shows off the board:
;   - 16 KiB and 8 KiB program banks switched while it runs; every 8 KiB bank starts with
;     its own number and a line of text, which the top of the screen shows as it reads them,
;     and holds at $100 the wave that the middle band follows when the bank is at $C000;
;   - 1 KiB pattern pages: animated tiles and spinning coins by page cycling, and a second
;     font for the bottom section switched in at a split;
;   - name-table arrangements through $B003: one table for the top and middle, the other
;     table (or the horizontal arrangement) for the bottom;
;   - the scanline IRQ, armed every frame: one IRQ without the after-acknowledge bit at
;     line 96, then with it an IRQ every 2 lines that bends the middle band, then a last
;     one at line 160, again without it, for the bottom section;
;   - a tune on both VRC6 pulses and the sawtooth, with noise drums.
; Lines are 118 processor cycles long on this board, and IRQs arrive at line ends.

.include "nes.inc"
.include "tiles.inc"
.include "notes.inc"

PRG_16K      = $8000         ; 16 KiB bank at $8000-$BFFF
VRC6_PULSE1  = $9000         ; duty and volume, period low, enable and period high
VRC6_SCALE   = $9003
VRC6_PULSE2  = $A000
SAW_RATE     = $B000
SAW_LO       = $B001
SAW_HI       = $B002
ARRANGEMENT  = $B003
PRG_8K       = $C000         ; 8 KiB bank at $C000-$DFFF
CHR_PAGE     = $D000         ; $D000-$D003, $E000-$E003: 1 KiB pattern pages
CHR_PAGE4    = $E000
IRQ_LATCH    = $F000
IRQ_CONTROL  = $F001         ; bit 1 count (and reload from the latch), bit 0 after-acknowledge
IRQ_ACK      = $F002

ARR_VERTICAL   = $20
ARR_HORIZONTAL = $24
ARR_ONE_LOW    = $28
ARR_ONE_HIGH   = $2C

OAM          = $0200
CTRL         = %10001000     ; NMI, 8x8 sprites from $1000, background from $0000
MASK_ON      = %00011110

BANK_HEADER  = $00           ; offset of a bank's number and text
BANK_WAVE    = $100          ; offset of its wave
MESSAGE_LEN  = 23

; The IRQ counter is set from the latch in the NMI handler (line 242) and counts the end of
; every line from there: 20 lines to the end of the frame and then lines 0, 1, ... so the
; first IRQ is taken in line 256 - latch - 20.
FIRST_SPLIT  = 96
FIRST_LATCH  = 256 - (FIRST_SPLIT + 20)
WAVE_STEP    = 2             ; lines per step of the wavy band
WAVE_STEPS   = 32            ; 96 + 32 x 2 = 160: the bottom section

TICK         = 6             ; frames per sixteenth note

.segment "HEADER"
  .byte "NES", $1A
  .byte 4                    ; 4 x 16 KiB program
  .byte 2                    ; 2 x 8 KiB patterns
  .byte $80                  ; mapper 24: low nibble 8 here,
  .byte $10                  ; high nibble 1 here
  .res 8, 0

.segment "ZEROPAGE"
frame:        .res 1
nmi_count:    .res 1
temp:         .res 2
ptr:          .res 2
irq_step:     .res 1         ; IRQs taken this frame
wave_phase:   .res 1
bank16:       .res 1         ; 0-2
bank16_timer: .res 1
bank8:        .res 1         ; 0-6
bank8_timer:  .res 1
banks_changed: .res 1
anim_page:    .res 1
anim_timer:   .res 1
coin_page:    .res 1
coin_timer:   .res 1
bottom_arrangement: .res 1
bottom_timer: .res 1
meters:       .res 24        ; three meters of eight tiles, copied in vertical blank
mus_ptr_lo:   .res 4         ; per channel: VRC6 pulse 1, VRC6 pulse 2, saw, noise
mus_ptr_hi:   .res 4
mus_timer:    .res 4
mus_note:     .res 4
mus_vol:      .res 4         ; volume x 16 (the saw's rate x 4)
mus_decay:    .res 4

; ---- Program banks 0-6: data only, each with its number, a line of text and a wave ----

.macro DATA_BANK number, text, wave
  .byte number
  .byte text
  .res MESSAGE_LEN - .strlen(text), ' '
  .res BANK_WAVE - 1 - MESSAGE_LEN, 0
  wave
.endmacro

.include "vrc6_waves.inc"

.segment "BANK0"
  DATA_BANK 0, "GREETINGS FROM BANK 0", WAVE0
.segment "BANK1"
  DATA_BANK 1, "BANK 1 SWINGS WIDE", WAVE1
.segment "BANK2"
  DATA_BANK 2, "BANK 2 MAKES TRIANGLES", WAVE2
.segment "BANK3"
  DATA_BANK 3, "BANK 3 STEPS SQUARELY", WAVE3
.segment "BANK4"
  DATA_BANK 4, "BANK 4 RAMPS UP", WAVE4
.segment "BANK5"
  DATA_BANK 5, "BANK 5 WIGGLES TWICE", WAVE5
.segment "BANK6"
  DATA_BANK 6, "BANK 6 SWAYS GENTLY", WAVE6

; ---- Bank 7, always at $E000: the program ----

.segment "BANK7"
  .byte 7
  .byte "BANK 7 HOLDS THE CODE"
  .res MESSAGE_LEN - 21, ' '

.segment "CODE"

reset:
  sei
  cld
  ldx #$FF
  txs
  inx
  stx PPU_CTRL
  stx PPU_MASK
  stx SND_CHN
  stx IRQ_CONTROL            ; no scanline IRQs while setting up
  bit PPU_STATUS
@wait1:
  bit PPU_STATUS
  bpl @wait1
  txa
@clear:
  sta $00,x
  sta $0100,x
  sta $0300,x
  sta $0400,x
  sta $0500,x
  sta $0600,x
  sta $0700,x
  inx
  bne @clear
  lda #$FF
@hide:
  sta OAM,x
  inx
  bne @hide
@wait2:
  bit PPU_STATUS
  bpl @wait2

  lda #0
  sta PRG_16K
  lda #6
  sta bank8
  sta PRG_8K
  ldx #3                     ; pattern pages 0-3 and 4-7 as the cartridge starts
@pages:
  txa
  sta CHR_PAGE,x
  ora #4
  sta CHR_PAGE4,x
  dex
  bpl @pages
  lda #8
  sta anim_page
  lda #12
  sta coin_page
  lda #ARR_ONE_HIGH
  sta bottom_arrangement
  lda #128
  sta bank16_timer
  lda #90
  sta bank8_timer
  sta bottom_timer
  lda #1
  sta banks_changed          ; the first frame writes the banks' texts

  jsr load_palette
  jsr draw_screens
  jsr music_init
  jsr move_coins
  lda #>OAM
  sta OAM_DMA

@wait3:
  bit PPU_STATUS
  bpl @wait3
  lda #CTRL
  sta PPU_CTRL
  cli
main:
  lda nmi_count
@wait_frame:
  cmp nmi_count
  beq @wait_frame
  jsr music_tick
  jsr fill_meters
  jsr move_coins
  jsr animate
  inc frame
  jmp main

nmi:
  pha
  txa
  pha
  tya
  pha
  ; arm the first split before anything else, so the count starts on this line
  lda #FIRST_LATCH
  sta IRQ_LATCH
  lda #%10                   ; count, no after-acknowledge: one IRQ
  sta IRQ_CONTROL
  lda #0
  sta irq_step
  lda #>OAM
  sta OAM_DMA
  ; top section: table $2000 alone, the first font, this frame's animation pages
  lda #ARR_ONE_LOW
  sta ARRANGEMENT
  lda #0
  sta CHR_PAGE+0
  lda #1
  sta CHR_PAGE+1
  lda anim_page
  sta CHR_PAGE+2
  lda coin_page
  sta CHR_PAGE4

  jsr switch_banks
  lda banks_changed
  beq :+
  jsr show_banks
  lda #0
  sta banks_changed
: jsr show_meters

  bit PPU_STATUS
  lda #0
  sta PPU_SCROLL
  sta PPU_SCROLL
  lda #CTRL
  sta PPU_CTRL
  lda #MASK_ON
  sta PPU_MASK
  inc nmi_count
  pla
  tay
  pla
  tax
  pla
  rti

; Line 96: the wavy band begins; lines 98-158: its steps; line 160: the bottom section.
irq:
  pha
  txa
  pha
  lda #1
  sta IRQ_ACK                ; with the after-acknowledge bit this keeps counting on
  ldx irq_step
  inc irq_step
  cpx #0
  bne @later
  lda #256 - WAVE_STEP       ; from now on an IRQ every 2 lines
  sta IRQ_LATCH
  lda #%11                   ; count from the new latch, after-acknowledge on
  sta IRQ_CONTROL
  jmp @bend
@later:
  cpx #WAVE_STEPS
  beq @bottom
  cpx #WAVE_STEPS - 1
  bne @bend
  lda #%10                   ; one more IRQ (line 160), then the counter stops
  sta IRQ_CONTROL
@bend:
  txa                        ; scroll x = wave[(phase + 2 x step) mod 64] of the $C000 bank
  asl a
  clc
  adc wave_phase
  and #63
  tax
  bit PPU_STATUS
  lda PRG_8K + BANK_WAVE,x
  sta PPU_SCROLL
  jmp @leave
@bottom:
  lda bottom_arrangement
  sta ARRANGEMENT
  lda #6                     ; the second font
  sta CHR_PAGE+0
  lda #7
  sta CHR_PAGE+1
  bit PPU_STATUS
  lda #0
  sta PPU_SCROLL
@leave:
  pla
  tax
  pla
  rti

; ---- Banks ----

switch_banks:
  dec bank16_timer
  bne @no16
  lda #128
  sta bank16_timer
  ldx bank16
  inx
  cpx #3
  bcc :+
  ldx #0
: stx bank16
  stx PRG_16K
  inc banks_changed
@no16:
  dec bank8_timer
  bne @no8
  lda #90
  sta bank8_timer
  ldx bank8
  inx
  cpx #7
  bcc :+
  ldx #0
: stx bank8
  stx PRG_8K
  inc banks_changed
@no8:
  rts

; Rewrites the bank numbers and texts, read from the banks themselves.
show_banks:
  ldx #0
@window:
  lda window_row_hi,x
  bit PPU_STATUS
  sta PPU_ADDR
  lda window_row_lo,x
  sta PPU_ADDR
  lda window_lo,x
  sta ptr
  lda window_hi,x
  sta ptr+1
  ldy #0
  lda (ptr),y                ; the bank's own number
  cpx #0
  bne :+
  lsr a                      ; at $8000 the 16 KiB number is half the 8 KiB one
: ora #'0'
  sta PPU_DATA
  inx
  cpx #4
  bne @window
  PPU_SET $2000 + 8 * 32 + 8
  ldx #1
@text8000:
  lda PRG_16K,x
  sta PPU_DATA
  inx
  cpx #MESSAGE_LEN + 1
  bne @text8000
  PPU_SET $2000 + 9 * 32 + 8
  ldx #1
@textC000:
  lda PRG_8K,x
  sta PPU_DATA
  inx
  cpx #MESSAGE_LEN + 1
  bne @textC000
  rts

; ---- Picture ----

load_palette:
  PPU_SET $3F00
  ldx #0
@next:
  lda palette,x
  sta PPU_DATA
  inx
  cpx #32
  bne @next
  rts

; Table $2000: top, middle and bottom page B; table $2400: bottom page A.
draw_screens:
  lda #ARR_VERTICAL          ; $2000 and $2400 reach the two tables
  sta ARRANGEMENT
  lda #0
  sta PPU_CTRL
  PPU_SET $2000
  lda #<screen_top
  sta ptr
  lda #>screen_top
  sta ptr+1
  ldx #30
  jsr copy_rows
  ldx #0
@attr0:
  lda attributes,x
  sta PPU_DATA
  inx
  cpx #64
  bne @attr0
  PPU_SET $2400
  lda #0
  ldx #20 * 32 / 8
@blank:                       ; rows 0-19 are never shown from this table
  .repeat 8
  sta PPU_DATA
  .endrepeat
  dex
  bne @blank
  lda #<screen_page_a
  sta ptr
  lda #>screen_page_a
  sta ptr+1
  ldx #10
  jsr copy_rows
  ldx #0
@attr1:
  lda attributes,x
  sta PPU_DATA
  inx
  cpx #64
  bne @attr1
  rts

; Copies X rows of 32 bytes from ptr to the data port.
copy_rows:
  ldy #0
@byte:
  lda (ptr),y
  sta PPU_DATA
  iny
  cpy #32
  bne @byte
  lda ptr
  clc
  adc #32
  sta ptr
  bcc :+
  inc ptr+1
: dex
  bne copy_rows
  rts

; Three bars of eight tiles from the channels' levels (0-15 half tiles).
fill_meters:
  ldy #0
  ldx #0
@meter:
  lda mus_note,x
  beq :+
  lda mus_vol,x
  lsr a
  lsr a
  lsr a
  lsr a
: sta temp                   ; half tiles lit
  stx temp+1
  ldx #0
@tile:
  txa
  asl a
  cmp temp                   ; first half of tile X at 2X
  bcs @empty
  adc #1
  cmp temp
  bcs @half
  lda meter_full,x
  bne @put
@half:
  lda meter_half,x
  bne @put
@empty:
  lda #$02
@put:
  sta meters,y
  iny
  inx
  cpx #8
  bne @tile
  ldx temp+1
  inx
  cpx #3
  bne @meter
  rts

show_meters:
  ldx #0
  ldy #0
@meter:
  lda meter_addr_hi,x
  bit PPU_STATUS
  sta PPU_ADDR
  lda meter_addr_lo,x
  sta PPU_ADDR
  .repeat 8
  lda meters,y
  sta PPU_DATA
  iny
  .endrepeat
  inx
  cpx #3
  bne @meter
  rts

; Coins: four 16x16 sprites on Lissajous paths; their pattern page turns them.
move_coins:
  ldx #0
  ldy #0
@coin:
  lda frame
  lsr a
  clc
  adc coin_x_phase,x
  and #63
  sta temp
  lda frame
  clc
  adc coin_y_phase,x
  and #63
  stx temp+1
  tax
  lda path_y,x
  sta OAM+0,y
  sta OAM+4,y
  clc
  adc #8
  sta OAM+8,y
  sta OAM+12,y
  ldx temp
  lda path_x,x
  sta OAM+3,y
  sta OAM+11,y
  clc
  adc #8
  sta OAM+7,y
  sta OAM+15,y
  lda #0
  sta OAM+1,y
  lda #1
  sta OAM+5,y
  lda #2
  sta OAM+9,y
  lda #3
  sta OAM+13,y
  lda #0
  sta OAM+2,y
  sta OAM+6,y
  sta OAM+10,y
  sta OAM+14,y
  tya
  clc
  adc #16
  tay
  ldx temp+1
  inx
  cpx #4
  bne @coin
  rts

animate:
  inc wave_phase
  dec anim_timer
  bpl @coins
  lda #5
  sta anim_timer
  ldx anim_page              ; pages 8, 9, 10, 11
  inx
  cpx #12
  bcc :+
  ldx #8
: stx anim_page
@coins:
  dec coin_timer
  bpl @arrangement
  lda #4
  sta coin_timer
  ldx coin_page              ; pages 12, 13, 14, 15
  inx
  cpx #16
  bcc :+
  ldx #12
: stx coin_page
@arrangement:
  dec bottom_timer
  bne @done
  lda #180
  sta bottom_timer
  lda bottom_arrangement     ; one screen ($2400) or horizontal ($2000 at the top)
  eor #ARR_ONE_HIGH ^ ARR_HORIZONTAL
  sta bottom_arrangement
@done:
  rts

; ---- Sound ----

music_init:
  lda #0
  sta VRC6_SCALE             ; ordinary frequencies
  sta VRC6_PULSE1+2
  sta VRC6_PULSE2+2
  sta SAW_HI
  lda #$08                   ; the console's noise channel plays the drums
  sta SND_CHN
  lda #$30
  sta NOISE_VOL
  lda #3
  sta mus_decay+0
  lda #2
  sta mus_decay+1
  lda #2
  sta mus_decay+2
  jmp music_rewind

music_tick = music_frame

rest_note:
  rts

start_note:
  cpx #1
  beq @pulse2
  bcs @saw_or_drum
  lda pulse_period_lo,y
  sta VRC6_PULSE1+1
  lda pulse_period_hi,y
  ora #$80
  sta VRC6_PULSE1+2
  lda #$C0
  sta mus_vol,x
  rts
@pulse2:
  lda pulse_period_lo,y
  sta VRC6_PULSE2+1
  lda pulse_period_hi,y
  ora #$80
  sta VRC6_PULSE2+2
  lda #$90
  sta mus_vol,x
  rts
@saw_or_drum:
  cpx #3
  beq @drum
  lda saw_period_lo,y
  sta SAW_LO
  lda saw_period_hi,y
  ora #$80
  sta SAW_HI
  lda #$A0
  sta mus_vol,x
  rts
@drum:
  lda drum_period-1,y
  sta NOISE_LO
  lda #$08
  sta NOISE_HI
  lda drum_volume-1,y
  sta mus_vol,x
  lda drum_decay-1,y
  sta mus_decay,x
  rts

music_output:
  ldx #0
  jsr decay_volume
  ora #$50                   ; duty 5
  sta VRC6_PULSE1
  ldx #1
  jsr decay_volume
  ora #$20                   ; duty 2
  sta VRC6_PULSE2
  ldx #2
  jsr decay_volume
  lda mus_vol+2              ; the saw's rate follows the envelope, 0-40
  lsr a
  lsr a
  ldy mus_note+2
  bne :+
  lda #0
: ldy mus_timer+2
  cpy #1
  bne :+
  lda #0
: sta SAW_RATE
  ldx #3
  jsr decay_volume
  ora #$30
  sta NOISE_VOL
  rts

.include "music.inc"

.segment "RODATA"

.include "periods.inc"

palette:
  .byte $0F, $30, $00, $01   ; top: white text, grey shadow, dark blue bar
  .byte $0F, $38, $27, $0C   ; middle: gold letters on dark teal
  .byte $0F, $28, $16, $2A   ; bottom: yellow text, red shadow, green
  .byte $0F, $28, $16, $2A
  .byte $0F, $27, $28, $38   ; coins
  .byte $0F, $27, $28, $38
  .byte $0F, $27, $28, $38
  .byte $0F, $27, $28, $38

attributes:
  .res 24, $00               ; rows 0-11: palette 0
  .res 16, $55               ; rows 12-19: palette 1
  .res 24, $AA               ; rows 20-29: palette 2

window_lo:      .byte <PRG_16K, <$A000, <PRG_8K, <$E000
window_hi:      .byte >PRG_16K, >$A000, >PRG_8K, >$E000
window_row_hi:  .byte >($2000 + 4 * 32 + 21), >($2000 + 5 * 32 + 21), >($2000 + 6 * 32 + 21), >($2000 + 7 * 32 + 21)
window_row_lo:  .byte <($2000 + 4 * 32 + 21), <($2000 + 5 * 32 + 21), <($2000 + 6 * 32 + 21), <($2000 + 7 * 32 + 21)
meter_addr_hi:  .byte >($2000 + 22 * 32 + 12), >($2000 + 24 * 32 + 12), >($2000 + 26 * 32 + 12)
meter_addr_lo:  .byte <($2000 + 22 * 32 + 12), <($2000 + 24 * 32 + 12), <($2000 + 26 * 32 + 12)
meter_full:     .byte $04, $04, $04, $04, $04, $06, $06, $08
meter_half:     .byte $03, $03, $03, $03, $03, $05, $05, $07

coin_x_phase:   .byte 0, 16, 32, 48
coin_y_phase:   .byte 0, 21, 37, 53
.include "vrc6_paths.inc"

song_lo:        .byte <song_lead, <song_pad, <song_bass, <song_drums
song_hi:        .byte >song_lead, >song_pad, >song_bass, >song_drums
volume_floor:   .byte $60, $40, $60, $00
gap_after:      .byte 1, 0, 1, 0
drum_period:    .byte $0D, $07, $04 ; kick, snare, hat
drum_volume:    .byte $F0, $B0, $50
drum_decay:     .byte $30, $18, $20

; A minor: Am F C G Am F G E, eight bars of sixteen sixteenths, looped.
song_lead:
  .byte A4,4*TICK, C5,2*TICK, E5,2*TICK, A5,4*TICK, G5,2*TICK, E5,2*TICK
  .byte F5,4*TICK, E5,2*TICK, C5,2*TICK, A4,6*TICK, 0,2*TICK
  .byte G4,4*TICK, C5,2*TICK, E5,2*TICK, G5,4*TICK, F5,2*TICK, E5,2*TICK
  .byte D5,6*TICK, B4,2*TICK, G4,4*TICK, B4,2*TICK, D5,2*TICK
  .byte E5,4*TICK, A5,2*TICK, B5,2*TICK, C6,4*TICK, B5,2*TICK, A5,2*TICK
  .byte A5,4*TICK, G5,2*TICK, F5,2*TICK, E5,4*TICK, C5,2*TICK, A4,2*TICK
  .byte B4,4*TICK, D5,2*TICK, G5,2*TICK, F5,4*TICK, E5,2*TICK, D5,2*TICK
  .byte E5,4*TICK, GS4,2*TICK, B4,2*TICK, E5,8*TICK
  .byte $FF

song_pad:
  .byte E4,8*TICK, A4,8*TICK
  .byte F4,8*TICK, A4,8*TICK
  .byte E4,8*TICK, G4,8*TICK
  .byte D4,8*TICK, G4,8*TICK
  .byte E4,8*TICK, A4,8*TICK
  .byte F4,8*TICK, C5,8*TICK
  .byte D4,8*TICK, G4,8*TICK
  .byte GS4,8*TICK, B4,8*TICK
  .byte $FF

.macro BASS_BAR low, high
  .repeat 4
  .byte low,2*TICK, high,2*TICK
  .endrepeat
.endmacro
song_bass:
  BASS_BAR A2, A3
  BASS_BAR F2, F3
  BASS_BAR C3, C4
  BASS_BAR G2, G3
  BASS_BAR A2, A3
  BASS_BAR F2, F3
  BASS_BAR G2, G3
  BASS_BAR E2, E3
  .byte $FF

KICK  = 1
SNARE = 2
HAT   = 3
song_drums:
  .repeat 7
  .byte KICK,2*TICK, HAT,2*TICK, SNARE,2*TICK, HAT,2*TICK
  .byte KICK,2*TICK, HAT,2*TICK, SNARE,2*TICK, SNARE,2*TICK
  .endrepeat
  .byte KICK,2*TICK, HAT,2*TICK, SNARE,2*TICK, HAT,2*TICK
  .byte SNARE,1*TICK, SNARE,1*TICK, SNARE,2*TICK, SNARE,1*TICK, SNARE,1*TICK, SNARE,2*TICK
  .byte $FF

; Name table $2000, rows 0-29: top section, the middle band and bottom page B.
screen_top:
  .res 32, ' '
  .res 32, $01
  .byte "     VARNOK  VRC6  DEMO  ", $5C, "      "
  .res 32, ' '
  .byte " PRG $8000: 16K BANK 0          "
  .byte " PRG $A000:  8K BANK 1          "
  .byte " PRG $C000:  8K BANK 6          "
  .byte " PRG $E000:  8K BANK 7          "
  .byte " $8000>                         "
  .byte " $C000>                         "
  .res 32, ' '
  .res 32, $01
  ; the middle band (palette 1): letters, rope and the filled tile $E2 from page 3
  .res 32, $E2
  .repeat 16
  .byte $E0, $E1
  .endrepeat
  .res 10, $E2
  .byte $C0, $C1, $C4, $C5, $C8, $C9, $CC, $CD, $D0, $D1, $D4, $D5
  .res 10, $E2
  .res 10, $E2
  .byte $C2, $C3, $C6, $C7, $CA, $CB, $CE, $CF, $D2, $D3, $D6, $D7
  .res 10, $E2
  .res 12, $E2
  .byte $C0, $C1, $C8, $C9, $D8, $D9, $DC, $DD
  .res 12, $E2
  .res 12, $E2
  .byte $C2, $C3, $CA, $CB, $DA, $DB, $DE, $DF
  .res 12, $E2
  .repeat 16
  .byte $E0, $E1
  .endrepeat
  .res 32, $E2
  ; bottom page B (shown with the horizontal arrangement)
  .repeat 32
  .byte $84
  .endrepeat
  .byte "  VRC6 SOUND                    "
  .byte "  PULSE 1   ", $02, $02, $02, $02, $02, $02, $02, $02, "            "
  .res 32, ' '
  .byte "  PULSE 2   ", $02, $02, $02, $02, $02, $02, $02, $02, "            "
  .res 32, ' '
  .byte "  SAWTOOTH  ", $02, $02, $02, $02, $02, $02, $02, $02, "            "
  .byte "  HORIZONTAL ARRANGEMENT        "
  .repeat 32
  .byte $84
  .endrepeat
  .res 32, ' '
.assert * - screen_top = 30 * 32, error, "screen_top must be 30 rows"

; Name table $2400, rows 20-29: bottom page A (shown with the one-screen arrangement).
screen_page_a:
  .repeat 32
  .byte $84
  .endrepeat
  .byte "  PATTERN PAGES 8-11 AT $0800   "
  .byte "  ", $80, $81, "   ", $80, $81, "   ", $80, $81, "   ", $80, $81, "   ", $80, $81, "   ", $80, $81, "   "
  .byte "  ", $82, $83, "   ", $82, $83, "   ", $82, $83, "   ", $82, $83, "   ", $82, $83, "   ", $82, $83, "   "
  .repeat 32
  .byte $85
  .endrepeat
  .byte "  ONE SCREEN: TABLE $2400       "
  .byte "  IRQ AT LINES 96 TO 160        "
  .res 32, ' '
  .repeat 32
  .byte $84
  .endrepeat
  .res 32, ' '
.assert * - screen_page_a = 10 * 32, error, "screen_page_a must be 10 rows"

.segment "VECTORS"
  .word nmi, reset, irq

.include "vrc6_chr.inc"
