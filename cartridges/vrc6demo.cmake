varnok_cartridge(vrc6demo vrc6demo.cfg vrc6demo.s
  nes.inc tiles.inc font.inc bigfont.inc notes.inc periods.inc music.inc
  vrc6_waves.inc vrc6_art.inc vrc6_paths.inc vrc6_chr.inc)
