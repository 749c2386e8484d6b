#!/usr/bin/env python3
"""Looks for tails that grow by themselves, over a grid of settings.

A plucked C major chord (sox: `synth 2 pluck C4 pluck E4 pluck G4`, normalised to a
-6 dBFS peak, then 28 s of silence) goes through the built plug-in fully wet, with
`zarva-render`, at every cell of size x mod x time x freeze x pregain (tone 1,
quality Clean 48k), then through each other quality and the Freeze Pad preset at
one cell that grew before the mend. After the input stops the RMS of each 1-second
window may never rise more than 1 dB above the first one. Prints a Markdown table
of the cells that rose most, a count of all cells, and exits non-zero when any
cell grew.

    scripts/tail-grid.py [--render build/tools/zarva-render]
"""
import argparse
import itertools
import math
import os
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 48000
CHORD_SECONDS = 2
TOTAL_SECONDS = 32
ALLOWED_RISE_DB = 1.0

SIZES = (0.83, 0.84, 0.9, 1.0)
MODS = (0.06, 0.08, 0.3, 1.0)
TIMES = (0.75, 0.9, 0.999)
FREEZES = ("off", "on")
PREGAINS = (0.2, 1.0, 4.0)


def make_chord(path):
    voices = path + ".voices.wav"
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "3", "-b", "24", voices,
                    "synth", str(CHORD_SECONDS), "pluck", "C4", "pluck", "E4", "pluck", "G4"], check=True)
    subprocess.run(["sox", voices, "-c", "2", path, "remix", "1-3", "1-3", "norm", "-6",
                    "pad", "0", str(TOTAL_SECONDS - CHORD_SECONDS)], check=True)
    os.remove(voices)


def window_levels_db(path):
    """RMS of each whole second after the input stops, both channels together, in dBFS."""
    with wave.open(path) as w:
        assert w.getsampwidth() == 3, "zarva-render writes 24-bit files by default"
        data = w.readframes(w.getnframes())
    samples = [int.from_bytes(data[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, len(data), 3)]
    size = RATE * 2
    levels = []
    for start in range(CHORD_SECONDS * size, len(samples) - size + 1, size):
        energy = sum(v * v for v in samples[start:start + size]) / size
        levels.append(10.0 * math.log10(energy) if energy > 0 else -math.inf)
    return levels


def run_cell(tool, chord, work, name, settings, preset=None):
    out = os.path.join(work, name + ".wav")
    args = [tool, chord, "-o", out, "--tail", "0", "--set", "dry=0", "--set", "wet=1"]
    if preset:
        args += ["--preset", preset]
    for key, value in settings.items():
        args += ["--set", f"{key}={value}"]
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"tail-grid: {' '.join(args)}: {result.stderr.strip()}")
    levels = window_levels_db(out)
    os.remove(out)
    first = levels[0]
    rise = max(levels[1:]) - first if first > -math.inf else 0.0
    return name, first, max(levels), rise


def cells():
    for size, mod, time, freeze, pregain in itertools.product(SIZES, MODS, TIMES, FREEZES, PREGAINS):
        name = f"size {size}, mod {mod}, time {time}, freeze {freeze}, pregain {pregain}, Clean 48k"
        yield name, {"size": size, "mod": mod, "time": time, "freeze": freeze, "pregain": pregain,
                     "tone": 1, "quality": 0}, None
    grew = {"size": 1.0, "mod": 0.3, "time": 0.999, "freeze": "off", "pregain": 1.0, "tone": 1}
    for quality, label in ((1, "Cold Digital"), (2, "Sunny Tape"), (3, "Scorched Cassette")):
        yield (f"size 1, mod 0.3, time 0.999, freeze off, pregain 1, {label}", dict(grew, quality=quality), None)
    yield "preset Freeze Pad (its own mix set fully wet)", {}, "Freeze Pad"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "zarva-render"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="zarva-tail-grid-") as work:
        chord = os.path.join(work, "chord.wav")
        make_chord(chord)
        jobs = [(f"cell{i}", name, settings, preset) for i, (name, settings, preset) in enumerate(cells())]
        with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            results = list(pool.map(lambda j: run_cell(args.render, chord, work, j[0], j[2], j[3]) + (j[1],), jobs))

    results.sort(key=lambda r: -r[3])
    print("| setting | first second after the input (dBFS RMS) | loudest later second | rise (dB) |")
    print("|---|---|---|---|")
    for _, first, loudest, rise, name in results[:12]:
        print(f"| {name} | {first:.1f} | {loudest:.1f} | {rise:+.1f} |")
    grown = [r for r in results if r[3] > ALLOWED_RISE_DB]
    print(f"\n{len(results)} settings, {len(grown)} with a later second more than {ALLOWED_RISE_DB} dB "
          f"above the first; {TOTAL_SECONDS - CHORD_SECONDS} s after the input each")
    return 1 if grown else 0


if __name__ == "__main__":
    sys.exit(main())
