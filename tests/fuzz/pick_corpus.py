#!/usr/bin/env python3
"""Picks a small corpus to check in: the inputs that cover the most code edges
per byte, within a byte budget.

    python3 tests/fuzz/pick_corpus.py build-fuzz/fuzz_image 850000 NEW_DIR INPUT_DIR...

libFuzzer's own -merge=1 keeps every input that adds a feature (hit counts
included), which for whole images is several megabytes; this keeps edges only
and prefers small inputs, so that the checked-in corpus stays under 1 MB.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    binary, budget, out_dir, inputs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    with tempfile.TemporaryDirectory() as scratch:
        control = os.path.join(scratch, 'control')
        merged = os.path.join(scratch, 'merged')
        os.makedirs(merged)
        subprocess.run([binary, '-merge=1', '-use_counters=0', '-merge_control_file=' + control, merged] + inputs,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = open(control).read().split('\n')
    count = int(lines[0])
    files = lines[2:2 + count]
    edges = {}
    for line in lines[2 + count:]:
        words = line.split()
        if words and words[0] == 'COV':
            edges[int(words[1])] = set(map(int, words[2:]))
    every = set().union(*edges.values()) if edges else set()
    sizes = {i: os.path.getsize(files[i]) for i in edges}

    chosen, covered, used = [], set(), 0
    while True:
        best, best_score = None, 0.0
        for i, e in edges.items():
            new = len(e - covered)
            if new == 0 or used + sizes[i] > budget:
                continue
            score = new / (sizes[i] + 4096)  # a fixed cost per file favours fewer files
            if score > best_score:
                best, best_score = i, score
        if best is None:
            break
        chosen.append(best)
        covered |= edges[best]
        used += sizes[best]

    os.makedirs(out_dir, exist_ok=True)
    for i in chosen:
        shutil.copy(files[i], os.path.join(out_dir, os.path.basename(files[i])))
    print(f'{len(chosen)} files, {used} bytes, {len(covered)} of {len(every)} edges')


if __name__ == '__main__':
    main()
