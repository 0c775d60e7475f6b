#!/usr/bin/env python3
"""Writes the hand-made fuzz seeds and the malformed-image set.

    python3 tests/fuzz/make_seeds.py

tests/images/malformed/    images the loader must refuse (and one it must run)
tests/fuzz/corpus/image/   seeds for fuzz_image: small working images
tests/fuzz/corpus/program/ seeds for fuzz_program: shape byte, 8 option bytes, program

The corpus directories also hold what the fuzzers found (merged with -merge=1);
this script only adds or rewrites its own seed files.
"""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A tiny 6502 assembler: enough for the seed programs below.
OPS = {
    ('sei', None): 0x78, ('cli', None): 0x58, ('txs', None): 0x9A, ('txa', None): 0x8A,
    ('inx', None): 0xE8, ('dex', None): 0xCA, ('iny', None): 0xC8, ('rti', None): 0x40,
    ('clc', None): 0x18, ('tay', None): 0xA8, ('pha', None): 0x48, ('pla', None): 0x68,
    ('lda', '#'): 0xA9, ('ldx', '#'): 0xA2, ('ldy', '#'): 0xA0, ('cpx', '#'): 0xE0,
    ('cpy', '#'): 0xC0, ('adc', '#'): 0x69, ('and', '#'): 0x29, ('ora', '#'): 0x09,
    ('lda', 'abs'): 0xAD, ('sta', 'abs'): 0x8D, ('stx', 'abs'): 0x8E, ('bit', 'abs'): 0x2C,
    ('jmp', 'abs'): 0x4C, ('lda', 'zp'): 0xA5, ('sta', 'zp'): 0x85, ('inc', 'zp'): 0xE6,
    ('sta', 'abs,x'): 0x9D, ('lda', 'abs,x'): 0xBD, ('sta', 'abs,y'): 0x99,
    ('bne', 'rel'): 0xD0, ('bpl', 'rel'): 0x10, ('beq', 'rel'): 0xF0,
}


def assemble(lines, origin=0x8000):
    """lines: 'label:' strings or (mnemonic, mode, operand) tuples."""
    def size(item):
        mode = item[1] if len(item) > 1 else None
        return 1 if mode is None else 3 if mode.startswith('abs') else 2
    labels, pc = {}, origin
    for item in lines:
        if isinstance(item, str):
            labels[item.rstrip(':')] = pc
        else:
            pc += size(item)
    out, pc = bytearray(), origin
    for item in lines:
        if isinstance(item, str):
            continue
        name, mode, operand = (item + (None, None))[:3]
        value = labels.get(operand, operand) if isinstance(operand, str) else operand
        out.append(OPS[(name, mode)])
        if mode == 'rel':
            out.append((value - (pc + 2)) & 0xFF)
        elif mode is not None and mode.startswith('abs'):
            out += bytes([value & 0xFF, value >> 8])
        elif mode is not None:
            out.append(value & 0xFF)
        pc += size(item)
    return bytes(out), labels


def writes(*pairs):
    """LDA #value / STA address for each (address, value)."""
    code = []
    for address, value in pairs:
        code += [('lda', '#', value), ('sta', 'abs', address)]
    return code


def demo_program(vrc6, chr_ram=False):
    """Palette, name table, sprites, sound; NMI on; reads the pads every frame.
    With pattern RAM, 0x0000-0x00FF are filled with 0, 1, ..., 255 first."""
    code = ['reset:', ('sei',), ('ldx', '#', 0xFF), ('txs',)]
    code += writes((0x2000, 0), (0x2001, 0))
    if chr_ram:
        code += writes((0x2006, 0x00), (0x2006, 0x00))
        code += [('ldx', '#', 0), 'tiles:', ('txa',), ('sta', 'abs', 0x2007), ('inx',), ('bne', 'rel', 'tiles')]
    code += writes((0x2006, 0x3F), (0x2006, 0x00))
    code += [('ldx', '#', 0), 'pal:', ('txa',), ('sta', 'abs', 0x2007), ('inx',), ('cpx', '#', 0x20),
             ('bne', 'rel', 'pal')]
    code += writes((0x2006, 0x20), (0x2006, 0x00))
    code += [('ldx', '#', 0), 'names:', ('txa',), ('sta', 'abs', 0x2007), ('inx',), ('bne', 'rel', 'names')]
    # Sprites in page 2: Y, tile, attributes, X from a running count.
    code += [('ldx', '#', 0), 'sprites:', ('txa',), ('sta', 'abs,x', 0x0200), ('inx',), ('bne', 'rel', 'sprites')]
    code += writes((0x4015, 0x1F), (0x4000, 0xBF), (0x4002, 0x80), (0x4003, 0x08),
                   (0x4004, 0x7A), (0x4005, 0x99), (0x4006, 0x40), (0x4007, 0x10),
                   (0x4008, 0x81), (0x400A, 0x60), (0x400B, 0x08),
                   (0x400C, 0x1F), (0x400E, 0x83), (0x400F, 0x08),
                   (0x4010, 0x4F), (0x4012, 0x00), (0x4013, 0x10), (0x4015, 0x1F))
    if vrc6:
        code += writes((0x9003, 0x00), (0x9000, 0x3F), (0x9001, 0x80), (0x9002, 0x81),
                       (0xA000, 0x5A), (0xA001, 0x20), (0xA002, 0x82),
                       (0xB000, 0x2A), (0xB001, 0x40), (0xB002, 0x81),
                       (0xB003, 0x24), (0x8000, 0x00), (0xC000, 0x01),
                       (0xD000, 0x00), (0xD001, 0x01), (0xE000, 0x02), (0xE003, 0x07),
                       (0xF000, 0xF0), (0xF001, 0x03))
    code += writes((0x2005, 0x03), (0x2005, 0x00), (0x2000, 0xA8), (0x2001, 0x1E))
    code += [('cli',), 'main:', ('lda', 'abs', 0x2002), ('lda', 'abs', 0x2007),
             ('jmp', 'abs', 'main')]
    code += ['nmi:', ('pha',), ('lda', '#', 0x02), ('sta', 'abs', 0x4014)]
    code += writes((0x4016, 0x01), (0x4016, 0x00))
    code += [('ldx', '#', 8), 'pad:', ('lda', 'abs', 0x4016), ('lda', 'abs', 0x4017), ('dex',),
             ('bne', 'rel', 'pad'), ('inc', 'zp', 0x10), ('lda', 'zp', 0x10), ('sta', 'abs', 0x2005),
             ('sta', 'abs', 0x2005), ('pla',), ('rti',)]
    code += ['irq:', ('pha',), ('lda', '#', 1), ('sta', 'abs', 0xF002), ('pla',), ('rti',)]
    return assemble(code)


def header(prg, chr, flags6=0, flags7=0, rest=b'\0' * 8):
    return b'NES\x1a' + bytes([prg, chr, flags6, flags7]) + rest


def image(prg_banks, chr_banks, flags6, flags7, vrc6):
    code, labels = demo_program(vrc6, chr_banks == 0)
    prg = bytearray(prg_banks * 16384)
    prg[:len(code)] = code
    last = len(prg) - 16384
    for offset, target in ((0x3FFA, 'nmi'), (0x3FFC, 'reset'), (0x3FFE, 'irq')):
        prg[last + offset] = labels[target] & 0xFF
        prg[last + offset + 1] = labels[target] >> 8
    if prg_banks == 1 or not vrc6:
        pass
    else:
        # Bank-switched copies of the program, so that 0x8000 keeps running after a switch.
        for bank in range(1, prg_banks):
            prg[bank * 16384:bank * 16384 + len(code)] = code
    chr = bytes((i * 37 + (i >> 4)) & 0xFF for i in range(chr_banks * 8192))
    return header(prg_banks, chr_banks, flags6, flags7) + bytes(prg) + chr


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def main():
    malformed = os.path.join(ROOT, 'tests', 'images', 'malformed')
    good0 = image(1, 1, 0x00, 0x00, False)
    vrc6_chr_ram = image(1, 0, 0x80, 0x10, True)
    cases = {
        'empty.nes': b'',
        'truncated-header.nes': good0[:10],
        'wrong-signature.nes': b'NES\x00' + good0[4:16] + b'\0' * 100,
        'no-prg.nes': header(0, 1) + b'\0' * 8192,
        'prg-255-banks.nes': header(255, 0) + b'\xea' * 1000,
        'trainer-missing.nes': header(1, 1, 0x04) + b'\0' * 300,
        'truncated-prg.nes': good0[:16 + 5000],
        'truncated-chr.nes': good0[:16 + 16384 + 10],
        'mapper-4.nes': header(1, 0, 0x40) + b'\0' * 16384,
        'vrc6-chr-ram.nes': vrc6_chr_ram,
    }
    for name, data in cases.items():
        write(os.path.join(malformed, name), data)

    seeds = os.path.join(ROOT, 'tests', 'fuzz', 'corpus', 'image')
    # Header bytes 8-15 are the fuzz options: sound-synchronised, timer and fixed
    # pacing, register set-up on, host actions (reset, pause, reload), pads.
    write(os.path.join(seeds, 'seed-mapper0.nes'), image(1, 1, 0x01, 0x00, False))
    write(os.path.join(seeds, 'seed-mapper0-battery.nes'),
          header(2, 1, 0x02, 0x00, bytes([0x41, 0x80, 0x1E, 0x27, 0xE4, 0x35, 0x81, 0x42]))
          + image(2, 1, 0x02, 0x00, False)[16:])
    write(os.path.join(seeds, 'seed-mapper24.nes'),
          header(2, 2, 0x80, 0x10, bytes([0x03, 0, 0, 0x60, 0x1B, 0, 0xFF, 0x0F])) + image(2, 2, 0x80, 0x10, True)[16:])
    write(os.path.join(seeds, 'seed-mapper24-chr-ram.nes'), vrc6_chr_ram)

    programs = os.path.join(ROOT, 'tests', 'fuzz', 'corpus', 'program')
    # Shape byte: bit 0 mapper 24, bits 1-2 CHR banks, bits 3-4 PRG size, bit 5
    # vertical, bit 6 battery, bit 7 trainer. Then the eight option bytes.
    code0, _ = demo_program(False)
    code24, _ = demo_program(True)
    write(os.path.join(programs, 'seed-mapper0'), bytes([0x02, 0x02, 0, 0, 0x27, 0, 0, 0x81, 0x42]) + code0)
    write(os.path.join(programs, 'seed-mapper24'), bytes([0x0B, 0x43, 0x98, 0x1E, 0x60, 0x39, 0x02, 0xFF, 0x0F]) + code24)
    code24_ram, _ = demo_program(True, True)
    write(os.path.join(programs, 'seed-mapper24-chr-ram'), bytes([0x59, 0x80, 0, 0, 0x07, 0xC6, 0, 0x10, 0x01]) + code24_ram)


if __name__ == '__main__':
    main()
