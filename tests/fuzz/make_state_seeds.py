#!/usr/bin/env python3
"""Writes the seeds of fuzz_state: real state files of its four cartridges.

    python3 tests/fuzz/make_state_seeds.py BUILD_DIR

Each cartridge (the same bytes fuzz_state.cpp builds) runs in BUILD_DIR's
varnok-headless for a few frames and is saved; a seed is the cartridge byte
with bit 7 set (repair the container) followed by the state file.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def image(kind):
    vrc6, chr_rom = bool(kind & 2), not (kind & 1)
    prg_bytes, chr_bytes = 2 * 16384, 8192 if chr_rom else 0
    header = bytes([ord('N'), ord('E'), ord('S'), 0x1A, 2, 1 if chr_rom else 0, 0x81 if vrc6 else 0x01,
                    0x10 if vrc6 else 0x00]) + bytes(8)
    prg = bytearray((i * 73 + (i >> 7) * 29 + 0x11) & 0xFF for i in range(prg_bytes))
    prg[-6:] = bytes([0x00, 0x81, 0x00, 0x80, 0x00, 0x82])
    chr_data = bytes((i * 7 + 3) & 0xFF for i in range(chr_bytes))
    return header + bytes(prg) + chr_data


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build')
    runner = os.path.join(build, 'varnok-headless')
    out = os.path.join(ROOT, 'tests', 'fuzz', 'corpus', 'state')
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for kind in range(4):
            path = os.path.join(tmp, 'c%d.nes' % kind)
            with open(path, 'wb') as f:
                f.write(image(kind))
            for frames in (40,):
                state = os.path.join(tmp, 's.state')
                subprocess.run([runner, 'run', path, '--frames', str(frames), '--save-state', state],
                               check=True, stdout=subprocess.DEVNULL)
                with open(state, 'rb') as f:
                    body = f.read()
                for flag in (0x80,):
                    seed = bytes([kind | flag]) + body
                    with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), 'wb') as f:
                        f.write(seed)


if __name__ == '__main__':
    main()
