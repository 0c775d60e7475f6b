varnok_cartridge(demo demo.cfg demo.s
  nes.inc tiles.inc font.inc bigfont.inc notes.inc periods.inc music.inc demo_zap.inc demo_chr.inc)
