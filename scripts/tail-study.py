#!/usr/bin/env python3
"""How the built plug-in's tail behaves after its input stops, measured with
`zarva-render` on a plucked C major chord (sox: `synth 2 pluck C4 pluck E4 pluck G4`,
two seconds, then silence), fully wet (dry 0, wet 1). Prints Markdown tables.

    scripts/tail-study.py grid     tails that grow by themselves, over size x mod x time
                                   x freeze x pregain (exits non-zero if any grows)
    scripts/tail-study.py levels   how long the tail lasts against input level and pregain
    scripts/tail-study.py freeze   how long a frozen tail lasts against level and pregain

Options: --render PATH (default build/tools/zarva-render).
"""
import argparse
import itertools
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from floatwav import read_float_wav, window_levels_db

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 48000
CHORD_SECONDS = 2
SILENT_DB = -90.0      # a tail below this level counts as gone
ALLOWED_RISE_DB = 1.0  # the grid's limit on a later second against the tail's first


def make_chord(path, peak_db, seconds):
    """The chord at the given peak level, padded with silence to `seconds`."""
    voices = path + ".voices.wav"
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "3", "-b", "24", voices,
                    "synth", str(CHORD_SECONDS), "pluck", "C4", "pluck", "E4", "pluck", "G4"], check=True)
    subprocess.run(["sox", voices, "-c", "2", "-b", "24", path, "remix", "1-3", "1-3", "norm", str(peak_db),
                    "pad", "0", str(seconds - CHORD_SECONDS)], check=True)
    os.remove(voices)


def render(tool, source, work, name, settings, preset=None):
    """The output's samples, both channels interleaved, as a float array."""
    out = os.path.join(work, name + ".wav")
    args = [tool, source, "-o", out, "--quiet", "--bits", "32f"]
    if preset:
        args += ["--preset", preset]
    for key, value in dict({"dry": 0, "wet": 1}, **settings).items():
        args += ["--set", f"{key}={value}"]
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"tail-study: {' '.join(args)}: {result.stderr.strip()}")
    samples = read_float_wav(out)
    os.remove(out)
    return samples


def after_input(samples):
    return samples[CHORD_SECONDS * RATE * 2:]


def silent_after(samples):
    """Seconds from the input's end to the last sample above SILENT_DB, or None when
    the tail still sounds at the end of the render."""
    floor = 10.0 ** (SILENT_DB / 20.0)
    last = max((i for i in range(len(samples) - 1, -1, -1) if abs(samples[i]) > floor), default=-1)
    if last >= len(samples) - RATE * 2 // 10:
        return None
    return (last // 2 + 1) / RATE


def run_all(jobs):
    with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        return list(pool.map(lambda job: job(), jobs))


def fmt_db(value):
    return "silent" if value == -math.inf else f"{value:.1f}"


def grid(tool, work):
    chord = os.path.join(work, "chord.wav")
    make_chord(chord, -6, 30)
    cells = []
    for size, mod, time, freeze, pregain in itertools.product((0.83, 0.84, 0.9, 1.0), (0.06, 0.08, 0.3, 1.0),
                                                              (0.75, 0.9, 0.999), ("off", "on"), (0.2, 1, 4)):
        cells.append((f"size {size}, mod {mod}, time {time}, freeze {freeze}, pregain {pregain}, Clean 48k",
                      {"size": size, "mod": mod, "time": time, "freeze": freeze, "pregain": pregain, "tone": 1,
                       "quality": 0}, None))
    grew = {"size": 1.0, "mod": 0.3, "time": 0.999, "freeze": "off", "pregain": 1, "tone": 1}
    for quality, label in ((1, "Cold Digital"), (2, "Sunny Tape"), (3, "Scorched Cassette")):
        cells.append((f"size 1, mod 0.3, time 0.999, freeze off, pregain 1, {label}", dict(grew, quality=quality),
                      None))
    cells.append(("preset Freeze Pad", {}, "Freeze Pad"))

    def measure(i, name, settings, preset):
        levels = window_levels_db(after_input(render(tool, chord, work, f"cell{i}", settings, preset)), RATE, 1.0)[:30]
        later = max(levels[1:])
        rise = later - levels[0] if levels[0] > -math.inf and later > -math.inf else -math.inf
        return name, levels[0], later, rise

    results = run_all([lambda i=i, c=c: measure(i, *c) for i, c in enumerate(cells)])
    results.sort(key=lambda r: -r[3])
    print("| setting | first second after the input (dBFS RMS) | loudest later second | rise (dB) |")
    print("|---|---|---|---|")
    for name, first, later, rise in results[:10]:
        print(f"| {name} | {fmt_db(first)} | {fmt_db(later)} | {'–' if rise == -math.inf else f'{rise:+.1f}'} |")
    grown = [r for r in results if r[3] > ALLOWED_RISE_DB]
    print(f"\n{len(results)} settings, 30 s after the input each: {len(grown)} with a later second more than "
          f"{ALLOWED_RISE_DB:g} dB above the first.")
    return 1 if grown else 0


def lasting_table(tool, work, settings, levels, pregains, seconds):
    sources = {}
    for peak in levels:
        sources[peak] = os.path.join(work, f"chord{-peak}.wav")
        make_chord(sources[peak], peak, seconds)

    def measure(peak, pregain):
        samples = render(tool, sources[peak], work, f"p{-peak}g{pregain}", dict(settings, pregain=pregain))
        return max(window_levels_db(samples, RATE, 0.1)), silent_after(after_input(samples))

    cells = list(itertools.product(levels, pregains))
    results = dict(zip(cells, run_all([lambda c=c: measure(*c) for c in cells])))
    print("| chord peak | " + " | ".join(f"pregain {g:g}" for g in pregains) + " |")
    print("|---" * (len(pregains) + 1) + "|")
    for peak in levels:
        row = []
        for pregain in pregains:
            start, gone = results[(peak, pregain)]
            lasting = f"still sounding at {seconds - CHORD_SECONDS} s" if gone is None else f"silent after {gone:.1f} s"
            row.append(f"{lasting}, from {fmt_db(start)}")
        print(f"| {peak} dBFS | " + " | ".join(row) + " |")
    print("\nEach cell: when the wet output falls below -90 dBFS for good, counted from the end of the chord, "
          "and the wet output's loudest 100 ms (dBFS RMS).")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("study", choices=("grid", "levels", "freeze"))
    parser.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "zarva-render"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="zarva-tail-study-") as work:
        if args.study == "grid":
            return grid(args.render, work)
        if args.study == "levels":
            lasting_table(args.render, work, {}, (-30, -18, -6), (0.2, 0.5, 1, 2, 4), 40)
        else:
            lasting_table(args.render, work, {"freeze": "on"}, (-30, -18, -6), (0.2, 1, 4), 120)
    return 0


if __name__ == "__main__":
    sys.exit(main())
