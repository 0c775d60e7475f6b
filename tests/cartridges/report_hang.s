; Never reports: says it is running, then loops for ever.
.include "report.inc"

.segment "CODE"
main:
spin:
  inc counter
  jmp spin
