; Fails: reports result 3 with a two-line message after a few frames.
.include "report.inc"

.segment "CODE"
main:
  ldx #5
wait_frames:
: bit $2002
  bpl :-
  dex
  bne wait_frames
  lda #<text
  sta msg
  lda #>text
  sta msg + 1
  lda #3
  jmp report

text: .byte "Sprite 0 hit came too late", $0A, "Failed #3", $0A, 0
