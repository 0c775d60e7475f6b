; The bundled demo cartridge (mapper 0): a title bar that stays put, a landscape below it
; that scrolls in four bands at four speeds, a robot the d-pad moves, gulls and balloons,
; colour cycling, a tune, a sample on the A button and a power-on counter kept in
; battery-backed RAM.
;
; Frame plan (262 lines, 114 processor cycles each):
;   NMI at the end of line 241: sprite DMA, colours, status bar scroll.
;   Line 47: sprite 0 (hidden behind the bar's border) is hit; from line 48 the sky band
;     scrolls and sprites are 8x16. Lines 96, 144 and 176 start the mountain, forest and
;     ground bands; their scroll writes are timed by counted cycles.
;   After line 176: controller, game logic, music and the next frame's sprites.

.include "nes.inc"
.include "tiles.inc"
.include "notes.inc"

OAM          = $0200         ; sprite records, copied by DMA every frame
SAVE         = $6000         ; battery RAM: "VRNK", four decimal digits, checksum
SAVE_DIGITS  = SAVE + 4
SAVE_SUM     = SAVE + 8

CTRL_TOP     = %10001000     ; NMI, 8x8 sprites from $1000, background from $0000, table 0
CTRL_FIELD   = %10101000     ; the same with 8x16 sprites; each band adds its table bit
MASK_ON      = %00011110     ; background and sprites, left column included

SKY          = $21
NAVY         = $02

PLAYER_TOP   = 47            ; sprite Y limits: the robot stays below the status bar
PLAYER_BOTTOM = 215          ; and above line 232
DIGITS_ADDR  = $2000 + 3 * 32 + 27

TICK         = 7             ; frames per sixteenth note
ZAP_LENGTH   = 1024          ; bytes of the A-button sample

.segment "HEADER"
  .byte "NES", $1A
  .byte 2                    ; 2 x 16 KiB program
  .byte 1                    ; 1 x 8 KiB patterns
  .byte $03                  ; vertical arrangement, battery-backed RAM, mapper 0
  .byte $00
  .res 8, 0

.segment "ZEROPAGE"
frame:        .res 2
pad:          .res 1
pad_new:      .res 1
temp:         .res 2
ptr:          .res 2
player_x:     .res 1
player_y:     .res 1
player_face:  .res 1         ; 0 facing right, SPR_HFLIP facing left
player_flip:  .res 1         ; 0 or SPR_VFLIP (the B button turns the robot over)
band_x:       .res 4         ; scroll x (low 8 bits) of sky, mountains, forest, ground
band_ctrl:    .res 4         ; control byte of each band: bit 0 is scroll x bit 8
title_top:    .res 1
title_bottom: .res 1
hue:          .res 1
hue_timer:    .res 1
water:        .res 3
water_phase:  .res 1
water_timer:  .res 1
balloon_x:    .res 3
balloon_frac: .res 3
bird_x:       .res 2
music_on:     .res 1
mus_ptr_lo:   .res 4         ; per channel: pulse 1, pulse 2, triangle, noise
mus_ptr_hi:   .res 4
mus_timer:    .res 4
mus_note:     .res 4
mus_vol:      .res 4         ; volume x 16
mus_decay:    .res 4

.segment "CODE"

; Waits so that a band change (20 cycles of instructions around this call, see nmi)
; comes exactly 114 * X cycles after the previous one: X lines. X >= 1.
; With JSR and RTS this takes 114 * X - 20 cycles. It sits at the start of the bank so
; that none of its branches crosses a page.
wait_lines:
  ldy #14                    ; 2
@pad:
  dey                        ; 14 x 5 - 1 = 69
  bne @pad
  nop                        ; 6, so 77 before the loop
  nop
  nop
@line:
  dex                        ; 2
  beq @done                  ; 2, or 3 when done
  ldy #20                    ; 2
@inner:
  dey                        ; 20 x 5 - 1 = 99
  bne @inner
  nop                        ; 6
  nop
  nop
  jmp @line                  ; 3: 114 per line
@done:
  rts

reset:
  sei
  cld
  ldx #$FF
  txs
  inx
  stx PPU_CTRL
  stx PPU_MASK
  stx SND_CHN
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

  jsr count_power_on
  jsr load_palette
  jsr draw_screen
  jsr init_actors
  jsr music_init
  jsr prepare_frame
  lda #>OAM
  sta OAM_DMA

@wait3:
  bit PPU_STATUS
  bpl @wait3
  lda #0
  sta PPU_SCROLL
  sta PPU_SCROLL
  lda #CTRL_TOP
  sta PPU_CTRL
  lda #MASK_ON
  sta PPU_MASK
@idle:
  jmp @idle

nmi:
  pha
  txa
  pha
  tya
  pha
  lda #>OAM
  sta OAM_DMA
  ; the title's and the water's colours change every few frames
  PPU_SET $3F05
  lda title_top
  sta PPU_DATA
  lda title_bottom
  sta PPU_DATA
  lda #NAVY
  sta PPU_DATA               ; $3F07
  sta PPU_DATA               ; $3F08 keeps the backdrop whatever is written
  lda water
  sta PPU_DATA
  lda water+1
  sta PPU_DATA
  lda water+2
  sta PPU_DATA
  ; the status bar does not scroll
  bit PPU_STATUS
  lda #0
  sta PPU_SCROLL
  sta PPU_SCROLL
  lda #CTRL_TOP
  sta PPU_CTRL
  lda #MASK_ON
  sta PPU_MASK
  ; sprite 0 ends the status bar; give up if vertical blank comes first
@wait_hit:
  bit PPU_STATUS             ; also clears the scroll write toggle
  bvs @sky
  bpl @wait_hit
  jmp @leave
@sky:
  lda band_x+0
  sta PPU_SCROLL
  lda band_ctrl+0
  sta PPU_CTRL
  ldx #96 - 48
  jsr wait_lines
  bit PPU_STATUS
  lda band_x+1
  sta PPU_SCROLL
  lda band_ctrl+1
  sta PPU_CTRL
  ldx #144 - 96
  jsr wait_lines
  bit PPU_STATUS
  lda band_x+2
  sta PPU_SCROLL
  lda band_ctrl+2
  sta PPU_CTRL
  ldx #176 - 144
  jsr wait_lines
  bit PPU_STATUS
  lda band_x+3
  sta PPU_SCROLL
  lda band_ctrl+3
  sta PPU_CTRL

  jsr read_pad
  jsr handle_buttons
  jsr move_player
  jsr move_actors
  jsr music_tick
  inc frame
  bne :+
  inc frame+1
: jsr prepare_frame
@leave:
  pla
  tay
  pla
  tax
  pla
irq:
  rti

; ---- Battery RAM: the power-on counter ----

count_power_on:
  ldx #3
@check:
  lda save_magic,x
  cmp SAVE,x
  bne @fresh
  lda SAVE_DIGITS,x
  cmp #10
  bcs @fresh
  dex
  bpl @check
  jsr save_sum
  cmp SAVE_SUM
  beq @count
@fresh:                      ; never written, or damaged: start from zero
  ldx #3
@init:
  lda save_magic,x
  sta SAVE,x
  lda #0
  sta SAVE_DIGITS,x
  dex
  bpl @init
@count:
  ldx #3
@carry:
  inc SAVE_DIGITS,x
  lda SAVE_DIGITS,x
  cmp #10
  bcc @done
  lda #0
  sta SAVE_DIGITS,x
  dex
  bpl @carry
@done:
  jsr save_sum
  sta SAVE_SUM
  rts

; A = checksum of the eight bytes before SAVE_SUM
save_sum:
  lda #$5A
  ldx #7
@add:
  clc
  adc SAVE,x
  dex
  bpl @add
  rts

; ---- Picture set-up ----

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

draw_screen:
  lda #0
  sta PPU_CTRL               ; data port steps by 1
  PPU_SET $2000
  ldx #0
@status:
  lda status_bar,x
  sta PPU_DATA
  inx
  cpx #6 * 32
  bne @status
  lda #0
  sta temp
  jsr draw_field
  ldx #0
@attr0:
  lda attributes,x
  sta PPU_DATA
  inx
  cpx #64
  bne @attr0

  PPU_SET $2400
  lda #0
  ldx #6 * 32
@blank:
  sta PPU_DATA
  dex
  bne @blank
  lda #32
  sta temp
  jsr draw_field
  ldx #0
@attr1:
  lda attributes,x
  cpx #8
  bcs :+
  lda #0                     ; no title on this side
: sta PPU_DATA
  inx
  cpx #64
  bne @attr1

  PPU_SET DIGITS_ADDR
  ldx #0
@digit:
  lda SAVE_DIGITS,x
  ora #'0'
  sta PPU_DATA
  inx
  cpx #4
  bne @digit
  rts

; Rows 6-29 of one name table; temp = 0 for the left table, 32 for the right one.
draw_field:
  lda #<field_map
  clc
  adc temp
  sta ptr
  lda #>field_map
  adc #0
  sta ptr+1
  ldx #12                    ; sky and mountains from the map
@map_row:
  ldy #0
@map_col:
  lda (ptr),y
  sta PPU_DATA
  iny
  cpy #32
  bne @map_col
  lda ptr
  clc
  adc #64
  sta ptr
  lda ptr+1
  adc #0
  sta ptr+1
  dex
  bne @map_row
  ldx #0                     ; forest, hedge, grass, earth and water repeat short runs
@pattern_row:
  ldy #0
@pattern_col:
  tya
  and pattern_mask,x
  clc
  adc pattern_base,x
  sta PPU_DATA
  iny
  cpy #32
  bne @pattern_col
  inx
  cpx #11
  bne @pattern_row
  lda #0                     ; row 29 is never shown
  ldy #32
@last:
  sta PPU_DATA
  dey
  bne @last
  rts

init_actors:
  lda #116
  sta player_x
  lda #150
  sta player_y
  lda #1
  sta hue
  lda #40
  sta balloon_x
  lda #130
  sta balloon_x+1
  lda #210
  sta balloon_x+2
  lda #200
  sta bird_x
  lda #30
  sta bird_x+1
  rts

; ---- Every frame ----

read_pad:
  lda #1
  sta JOY1
  lda #0
  sta JOY1                   ; any write starts the button sequence again
  ldx #8
@bit:
  lda JOY1                   ; A, B, Select, Start, Up, Down, Left, Right
  lsr a
  rol temp
  dex
  bne @bit
  lda pad
  eor #$FF
  and temp
  sta pad_new
  lda temp
  sta pad
  rts

handle_buttons:
  lda pad_new
  and #BUTTON_A
  beq @no_a
  jsr play_zap
@no_a:
  lda pad_new
  and #BUTTON_B
  beq @no_b
  lda player_flip
  eor #SPR_VFLIP
  sta player_flip
@no_b:
  lda pad_new
  and #BUTTON_START
  beq @no_start
  jsr toggle_music
@no_start:
  rts

move_player:
  lda pad
  and #BUTTON_RIGHT
  beq @left
  lda #0
  sta player_face
  lda player_x
  clc
  adc #2
  cmp #241
  bcc :+
  lda #240
: sta player_x
@left:
  lda pad
  and #BUTTON_LEFT
  beq @up
  lda #SPR_HFLIP
  sta player_face
  lda player_x
  sec
  sbc #2
  bcs :+
  lda #0
: sta player_x
@up:
  lda pad
  and #BUTTON_UP
  beq @down
  lda player_y
  sec
  sbc #2
  cmp #PLAYER_TOP
  bcs :+
  lda #PLAYER_TOP
: sta player_y
@down:
  lda pad
  and #BUTTON_DOWN
  beq @done
  lda player_y
  clc
  adc #2
  cmp #PLAYER_BOTTOM + 1
  bcc :+
  lda #PLAYER_BOTTOM
: sta player_y
@done:
  rts

move_actors:
  ldx #2                     ; balloons drift left at their own speeds
@balloon:
  lda balloon_frac,x
  sec
  sbc balloon_speed,x
  sta balloon_frac,x
  bcs :+
  dec balloon_x,x
: dex
  bpl @balloon
  dec bird_x                 ; one gull flies left, the other right
  inc bird_x+1
  rts

; Scroll bands, colours and sprites for the next frame.
prepare_frame:
  lda frame+1                ; sky: frame / 4
  lsr a
  sta temp+1
  lda frame
  ror a
  lsr temp+1
  ror a
  sta band_x+0
  lda temp+1
  and #1
  ora #CTRL_FIELD
  sta band_ctrl+0
  lda frame+1                ; mountains: frame / 2
  lsr a
  sta temp+1
  lda frame
  ror a
  sta band_x+1
  lda temp+1
  and #1
  ora #CTRL_FIELD
  sta band_ctrl+1
  lda frame                  ; forest: frame
  sta band_x+2
  lda frame+1
  and #1
  ora #CTRL_FIELD
  sta band_ctrl+2
  lda frame                  ; ground and water: frame x 2
  asl a
  sta band_x+3
  lda frame+1
  rol a
  and #1
  ora #CTRL_FIELD
  sta band_ctrl+3

  dec hue_timer              ; the title runs through the twelve hues
  bpl @hue_done
  lda #5
  sta hue_timer
  ldx hue
  inx
  cpx #13
  bcc :+
  ldx #1
: stx hue
@hue_done:
  lda hue
  ora #$30
  sta title_top
  lda hue
  ora #$20
  sta title_bottom

  dec water_timer            ; the water's three blues rotate
  bpl @water_done
  lda #7
  sta water_timer
  ldx water_phase
  inx
  cpx #3
  bcc :+
  ldx #0
: stx water_phase
@water_done:
  ldx water_phase
  lda water_colors,x
  sta water
  lda water_colors+1,x
  sta water+1
  lda water_colors+2,x
  sta water+2
  jmp build_sprites

; Sprite slots: 0 marker, 1-4 star, 5-6 robot, 7-10 gulls, 11-16 balloons.
build_sprites:
  lda #39                    ; sprite 0: its last row is line 47, behind the bar's border
  sta OAM+0
  lda #$00
  sta OAM+1
  lda #SPR_BEHIND | 3
  sta OAM+2
  lda #248
  sta OAM+3

  lda frame                  ; the star: one quarter tile, flipped three ways
  and #$20
  beq :+
  lda #1
: clc
  adc #$02
  sta temp
  ldx #0
  ldy #4
@star:
  lda star_y,x
  sta OAM+0,y
  lda temp
  sta OAM+1,y
  lda star_attr,x
  sta OAM+2,y
  lda star_x,x
  sta OAM+3,y
  iny
  iny
  iny
  iny
  inx
  cpx #4
  bne @star

  ; the robot: two 8x16 halves; facing left swaps them and flips each
  lda frame
  and #4                     ; propeller: tiles $11/$13 or $15/$17
  ora #$11
  sta temp                   ; left half's tile
  clc
  adc #2
  sta temp+1                 ; right half's tile
  lda player_face
  ora player_flip
  sta OAM+22
  sta OAM+26
  lda player_y
  sta OAM+20
  sta OAM+24
  lda player_x
  sta OAM+23
  clc
  adc #8
  sta OAM+27
  lda player_face
  beq @face_right
  lda temp+1
  sta OAM+21
  lda temp
  sta OAM+25
  jmp @gulls
@face_right:
  lda temp
  sta OAM+21
  lda temp+1
  sta OAM+25

@gulls:
  ldx #0                     ; gull 0 flies left (flipped), gull 1 right
  ldy #28
@gull:
  lda frame
  clc
  adc gull_phase,x
  and #8                     ; wings up: $1D/$1F, wings down: $21/$23
  lsr a
  sta temp
  lda gull_y,x
  sta OAM+0,y
  sta OAM+4,y
  lda gull_attr,x
  sta OAM+2,y
  sta OAM+6,y
  lda bird_x,x
  sta OAM+3,y
  clc
  adc #8
  sta OAM+7,y
  bcc :+
  lda #$FF                   ; the right half would wrap to the left edge: hide it
  sta OAM+4,y
: lda gull_attr,x
  bne @gull_left
  lda #$1D
  clc
  adc temp
  sta OAM+1,y
  adc #2
  sta OAM+5,y
  jmp @gull_next
@gull_left:
  lda #$1F
  clc
  adc temp
  sta OAM+1,y
  sbc #1                     ; carry is clear: subtracts 2
  sta OAM+5,y
@gull_next:
  tya
  clc
  adc #8
  tay
  inx
  cpx #2
  bne @gull

  ldx #0                     ; balloons: the right half is the left one mirrored
  ldy #44
@balloon:
  lda frame
  lsr a
  lsr a
  lsr a
  clc
  adc balloon_phase,x
  and #15
  sta temp
  txa
  pha
  ldx temp
  lda bob,x
  sta temp
  pla
  tax
  lda balloon_y,x
  clc
  adc temp
  sta OAM+0,y
  sta OAM+4,y
  lda #$19
  sta OAM+1,y
  sta OAM+5,y
  lda #SPR_BEHIND | 1
  sta OAM+2,y
  lda #SPR_BEHIND | SPR_HFLIP | 1
  sta OAM+6,y
  lda balloon_x,x
  sta OAM+3,y
  clc
  adc #8
  sta OAM+7,y
  bcc :+
  lda #$FF
  sta OAM+4,y
: tya
  clc
  adc #8
  tay
  inx
  cpx #3
  bne @balloon
  rts

; ---- Sound ----

play_zap:
  lda #$0F                   ; rate 33144 Hz, no loop
  sta DMC_FREQ
  lda #<((zap_sample - $C000) / 64)
  sta DMC_START
  lda #ZAP_LENGTH / 16
  sta DMC_LEN
  lda #$0F
  sta SND_CHN                ; stop the sample, keep the other four channels
  lda #$1F
  sta SND_CHN                ; and start it from its beginning
  rts

music_init:
  lda #$0F
  sta SND_CHN
  lda #$08                   ; no sweep
  sta SQ1_SWEEP
  sta SQ2_SWEEP
  lda #3
  sta mus_decay+0
  lda #4
  sta mus_decay+1
music_start:
  jsr music_rewind
  lda #1
  sta music_on
silence:
  lda #$30
  sta SQ1_VOL
  sta SQ2_VOL
  sta NOISE_VOL
  lda #$80
  sta TRI_LINEAR
  rts

toggle_music:
  lda music_on
  beq music_start
  lda #0
  sta music_on
  jmp silence

music_tick:
  lda music_on
  beq @off
  jmp music_frame
@off:
  rts

rest_note:
  cpx #2
  bne :+
  lda #$80
  sta TRI_LINEAR
: rts

start_note:
  cpx #2
  beq @triangle
  bcs @drum
  lda pulse_period_lo,y      ; pulse 1 or 2
  sta temp
  lda pulse_period_hi,y
  ora #$08
  sta temp+1
  txa
  asl a
  asl a
  tay
  lda temp
  sta SQ1_LO,y
  lda temp+1
  sta SQ1_HI,y
  lda start_volume,x
  sta mus_vol,x
  rts
@triangle:                   ; sounds an octave below a pulse of the same period
  lda #$FF
  sta TRI_LINEAR
  lda pulse_period_lo,y
  sta TRI_LO
  lda pulse_period_hi,y
  ora #$08
  sta TRI_HI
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
  ldx #1
@pulse:
  jsr decay_volume
  ora pulse_duty,x
  pha
  txa
  asl a
  asl a
  tay
  pla
  sta SQ1_VOL,y
  dex
  bpl @pulse
  ldx #3
  jsr decay_volume
  ora #$30
  sta NOISE_VOL
  lda mus_timer+2            ; the triangle lets go a frame before its next note
  cmp #1
  bne :+
  lda #$80
  sta TRI_LINEAR
: rts

.include "music.inc"

.segment "RODATA"

.include "periods.inc"

save_magic:     .byte "VRNK"

palette:
  .byte SKY, $30, $10, NAVY  ; text, clouds, mountains
  .byte SKY, $31, $21, NAVY  ; title (cycled)
  .byte SKY, $01, $11, $21   ; water (cycled)
  .byte SKY, $2A, $1A, $17   ; forest, grass, earth
  .byte SKY, $0F, $16, $30   ; robot
  .byte SKY, $16, $30, $07   ; balloons
  .byte SKY, $30, $10, $27   ; gulls
  .byte SKY, $28, $27, $38   ; star

water_colors:   .byte $01, $11, $21, $01, $11

; Name table rows 0-5: the status bar. Rows 2-3 hold the 16x16 title letters.
status_bar:
  .res 32, ' '
  .res 32, $02
  .byte "    ", $60, $61, $64, $65, $68, $69, $6C, $6D, $70, $71, $74, $75, " DEMO CARTRIDGE "
  .byte "    ", $62, $63, $66, $67, $6A, $6B, $6E, $6F, $72, $73, $76, $77, " POWER-ONS 0000 "
  .byte " []^_:MOVE A:ZAP B:FLIP START:", $5C, " "
  .res 32, $02

; Palettes by 32x32 area: title 1 in rows 2-3 of columns 4-15, mountains and sky 0,
; forest 3, water 2.
attributes:
  .byte $00, $50, $50, $50, $00, $00, $00, $00
  .res 24, $00
  .res 8, $F0
  .res 8, $FF
  .res 16, $AA

; Rows 18-28: tile = base + (column AND mask)
pattern_base:   .byte $98, $A0, $A8, $B0, $B2, $B3, $B4, $B6, $B8, $B4, $B6
pattern_mask:   .byte 7, 7, 7, 1, 0, 0, 1, 1, 1, 1, 1

star_x:         .byte 8, 16, 8, 16
star_y:         .byte 15, 15, 23, 23
star_attr:      .byte 3, SPR_HFLIP | 3, SPR_VFLIP | 3, SPR_HFLIP | SPR_VFLIP | 3
gull_y:         .byte 70, 108
gull_attr:      .byte SPR_HFLIP | 2, 2
gull_phase:     .byte 0, 4
balloon_y:      .byte 58, 76, 94
balloon_speed:  .byte $60, $48, $28
balloon_phase:  .byte 0, 5, 11
bob:            .byte 0, 0, 1, 1, 2, 2, 2, 1, 1, 0, 0, 0, 255, 255, 255, 0

; Music: pulse 1 melody, pulse 2 arpeggio, triangle bass, noise drums. Each part is
; pairs of note (0 = rest) and length in frames, ended by $FF; all four parts last
; eight bars of sixteen sixteenths and loop.
song_lo:        .byte <song_lead, <song_arpeggio, <song_bass, <song_drums
song_hi:        .byte >song_lead, >song_arpeggio, >song_bass, >song_drums
start_volume:   .byte $B0, $70
pulse_duty:     .byte $70, $30     ; 25% and 12.5% duty, constant volume
volume_floor:   .byte $60, $30, $00, $00
gap_after:      .byte 1, 0, 0, 0
drum_period:    .byte $0D, $07, $04 ; kick, snare, hat
drum_volume:    .byte $F0, $C0, $60
drum_decay:     .byte $30, $18, $20

song_lead:
  .byte E5,4*TICK, G5,2*TICK, E5,2*TICK, C5,4*TICK, D5,2*TICK, E5,2*TICK
  .byte C5,4*TICK, A4,2*TICK, C5,2*TICK, E5,6*TICK, 0,2*TICK
  .byte F5,4*TICK, E5,2*TICK, D5,2*TICK, C5,4*TICK, A4,2*TICK, C5,2*TICK
  .byte D5,6*TICK, B4,2*TICK, G4,6*TICK, 0,2*TICK
  .byte E5,4*TICK, G5,2*TICK, C6,2*TICK, B5,4*TICK, G5,2*TICK, E5,2*TICK
  .byte A5,4*TICK, G5,2*TICK, E5,2*TICK, C5,4*TICK, E5,2*TICK, A5,2*TICK
  .byte F5,4*TICK, E5,2*TICK, D5,2*TICK, B4,4*TICK, D5,2*TICK, G5,2*TICK
  .byte C6,8*TICK, G5,2*TICK, E5,2*TICK, C5,4*TICK
  .byte $FF

.macro ARP n1, n2, n3, n4
  .byte n1,2*TICK, n2,2*TICK, n3,2*TICK, n4,2*TICK
.endmacro
song_arpeggio:
  ARP C4, E4, G4, E4
  ARP C4, E4, G4, E4
  ARP A3, C4, E4, C4
  ARP A3, C4, E4, C4
  ARP F3, A3, C4, A3
  ARP F3, A3, C4, A3
  ARP G3, B3, D4, B3
  ARP G3, B3, D4, B3
  ARP C4, E4, G4, E4
  ARP C4, E4, G4, E4
  ARP A3, C4, E4, C4
  ARP A3, C4, E4, C4
  ARP D4, F4, A4, F4
  ARP G3, B3, D4, B3
  ARP C4, E4, G4, C5
  ARP G4, E4, C4, E4
  .byte $FF

; Written an octave up: the triangle sounds an octave lower.
song_bass:
  ARP C3, C4, G3, C4
  ARP C3, C4, G3, C4
  ARP A2, A3, E3, A3
  ARP A2, A3, E3, A3
  ARP F2, F3, C3, F3
  ARP F2, F3, C3, F3
  ARP G2, G3, D3, G3
  ARP G2, G3, D3, G3
  ARP C3, C4, G3, C4
  ARP C3, C4, G3, C4
  ARP A2, A3, E3, A3
  ARP A2, A3, E3, A3
  ARP D3, D4, A3, D4
  ARP G2, G3, D3, G3
  ARP C3, C4, G3, C4
  ARP C3, G3, C3, 0
  .byte $FF

KICK  = 1
SNARE = 2
HAT   = 3
song_drums:
  .repeat 7
  ARP KICK, HAT, SNARE, HAT
  ARP KICK, KICK, SNARE, HAT
  .endrepeat
  ARP KICK, HAT, SNARE, HAT
  .byte SNARE,1*TICK, SNARE,1*TICK, SNARE,2*TICK, SNARE,2*TICK, SNARE,2*TICK
  .byte $FF

.segment "SAMPLES"
; The sample unit reads from $C000 + 64 x n.
zap_sample:
  .include "demo_zap.inc"

.segment "MAP"
; Rows 6-17 of both name tables as one picture 64 columns wide: sky with clouds, then
; mountains. Each character stands for a tile (the mappings below apply from here on).
.charmap ' ', $00
.charmap 'a', $80
.charmap 'b', $81
.charmap 'c', $82
.charmap 'd', $83
.charmap 'e', $84
.charmap 'f', $85
.charmap 'g', $86
.charmap 'h', $87
.charmap 'i', $88
.charmap 'j', $89
.charmap '/', $8A
.charmap '\', $8B
.charmap 'L', $8C
.charmap 'R', $8D
.charmap '<', $8E
.charmap '>', $8F
.charmap '(', $90
.charmap '[', $91
.charmap ']', $92
.charmap ')', $93
.charmap 'V', $94
field_map:
  .byte "                                                                "
  .byte "   abcd                    ij                abcd               "
  .byte "   efgh         ij                           efgh        ij     "
  .byte "                              abcd                              "
  .byte "           ij                 efgh                  ij          "
  .byte "                                                                "
  .byte "    <>                    <>                  <>                "
  .byte "   ([])        <>        ([])                ([])        <>     "
  .byte "  /LLRR\      ([])      /LLRR\       <>     /LLRR\      ([])    "
  .byte " /LLLRRR\    /LLRR\    /LLLRRR\     ([])   /LLLRRR\    /LLRR\   "
  .byte "/LLLLRRRR\  /LLLRRR\  /LLLLRRRR\   /LLRR\ /LLLLRRRR\  /LLLRRR\  "
  .byte "LLLLLRRRRRRLLLLLRRRRRLLLLLLRRRRRRLLLLLRRRLLLLLLRRRRRRLLLLLRRRRRL"

.segment "VECTORS"
  .word nmi, reset, irq

.include "demo_chr.inc"
