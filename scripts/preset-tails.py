#!/usr/bin/env python3
"""How long each factory preset rings on program material at an ordinary level.

Two signals, made here with a fixed seed, three seconds each at -18 dBFS RMS: a
held C major chord (three voices of six harmonics, released at the end) and
speech-like noise (pink noise from 100 Hz to 5 kHz in syllables of 80 to 250 ms).
Each goes through every preset of presets/bank.json fully wet (dry 0, wet 1) with
`zarva-render --tail auto`, and the preset's ring time is read off the output:
the time from the signal's end to the last 50 ms whose RMS is above -60 dBFS.

    scripts/preset-tails.py [--render PATH]           prints the README's table
    scripts/preset-tails.py --write [--render PATH]   also stores the figures in bank.json
    scripts/preset-tails.py --check [--render PATH]   fails when a preset's tail grows after the
                                                      signal stops, or its ring time strays more
                                                      than 25 % from the figure in bank.json
"""
import argparse
import json
import math
import os
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from floatwav import read_float_wav, window_levels_db, write_float_wav

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BANK = os.path.join(ROOT, "presets", "bank.json")
RATE = 48000
SIGNAL_SECONDS = 3.0
LEVEL_DBFS_RMS = -18.0
RING_FLOOR_DB = -60.0
WINDOW_SECONDS = 0.05
TOLERANCE = 0.25
ALLOWED_RISE_DB = 1.0
SIGNALS = ("chord", "speech")


def normalised(samples, rms_db):
    rms = math.sqrt(sum(v * v for v in samples) / len(samples))
    gain = 10.0 ** (rms_db / 20.0) / rms
    return [v * gain for v in samples]


def chord():
    notes = (261.63, 329.63, 392.0)
    n = int(RATE * SIGNAL_SECONDS)
    release = int(RATE * 0.02)
    out = []
    for i in range(n):
        t = i / RATE
        v = sum(math.sin(2 * math.pi * f * h * t) * math.exp(-t * (0.4 + 0.3 * h)) / h
                for f in notes for h in range(1, 7))
        out.append(v * min(1.0, (n - i) / release))
    return normalised(out, LEVEL_DBFS_RMS)


def speech():
    rng = random.Random(18)
    n = int(RATE * SIGNAL_SECONDS)
    # Pink noise (Paul Kellet's filter), then a one-pole high-pass at 100 Hz and low-pass at 5 kHz.
    b = [0.0] * 7
    hp_a = math.exp(-2 * math.pi * 100 / RATE)
    lp_a = math.exp(-2 * math.pi * 5000 / RATE)
    hp_prev_in = hp_out = lp_out = 0.0
    noise = []
    for _ in range(n):
        w = rng.uniform(-1.0, 1.0)
        b[0] = 0.99886 * b[0] + w * 0.0555179
        b[1] = 0.99332 * b[1] + w * 0.0750759
        b[2] = 0.96900 * b[2] + w * 0.1538520
        b[3] = 0.86650 * b[3] + w * 0.3104856
        b[4] = 0.55000 * b[4] + w * 0.5329522
        b[5] = -0.7616 * b[5] - w * 0.0168980
        pink = sum(b[:6]) + b[6] + w * 0.5362
        b[6] = w * 0.115926
        hp_out = hp_a * (hp_out + pink - hp_prev_in)
        hp_prev_in = pink
        lp_out = (1 - lp_a) * hp_out + lp_a * lp_out
        noise.append(lp_out)
    # Syllables: bursts with 10 ms ramps, separated by short gaps.
    envelope = [0.0] * n
    i = 0
    while i < n:
        length = int(RATE * rng.uniform(0.08, 0.25))
        ramp = int(RATE * 0.01)
        for k in range(min(length, n - i)):
            envelope[i + k] = min(1.0, k / ramp, (length - k) / ramp)
        i += length + int(RATE * rng.uniform(0.03, 0.15))
    end = n - int(RATE * 0.1)  # the last syllable ends inside the signal
    return normalised([v * e if k < end else 0.0 for k, (v, e) in enumerate(zip(noise, envelope))],
                      LEVEL_DBFS_RMS)


def measure(tool, source, work, preset):
    """The ring time after the signal, in seconds, and the largest rise of a later
    second against the first second after it, in dB."""
    out = os.path.join(work, f"{preset}-{os.path.basename(source)}")
    args = [tool, source, "-o", out, "--quiet", "--bits", "32f", "--tail", "auto", "--max-tail", "60",
            "--preset", preset, "--set", "dry=0", "--set", "wet=1"]
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"preset-tails: {' '.join(args)}: {result.stderr.strip()}")
    samples = read_float_wav(out)
    os.remove(out)
    after = samples[int(RATE * SIGNAL_SECONDS) * 2:]
    windows = window_levels_db(after, RATE, WINDOW_SECONDS)
    loud = [i for i, level in enumerate(windows) if level > RING_FLOOR_DB]
    ring = (loud[-1] + 1) * WINDOW_SECONDS if loud else 0.0
    seconds = window_levels_db(after, RATE, 1.0)
    audible = [s for s in seconds if s > -math.inf]
    rise = max(audible[1:]) - audible[0] if len(audible) > 1 else 0.0
    return ring, rise


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "zarva-render"))
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--write", action="store_true")
    mode.add_argument("--check", action="store_true")
    options = parser.parse_args()

    with open(BANK) as f:
        document = json.load(f)
    presets = document["presets"]
    with tempfile.TemporaryDirectory(prefix="zarva-preset-tails-") as work:
        sources = {}
        for name, make in (("chord", chord), ("speech", speech)):
            sources[name] = os.path.join(work, name + ".wav")
            write_float_wav(sources[name], make(), RATE)
        jobs = [(p["name"], s) for p in presets for s in SIGNALS]
        with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            figures = dict(zip(jobs, pool.map(lambda j: measure(options.render, sources[j[1]], work, j[0]), jobs)))

    failures = []
    print("| Preset | Quality | Rings on the chord | Rings on speech-like noise |")
    print("|---|---|---|---|")
    for p in presets:
        name = p["name"]
        cells = []
        for signal in SIGNALS:
            ring, rise = figures[(name, signal)]
            cells.append(f"{ring:.2f} s")
            if rise > ALLOWED_RISE_DB:
                failures.append(f"{name} on the {signal}: the tail grows by {rise:.1f} dB after the signal stops")
            stored = p.get("ring_seconds", {}).get(signal)
            if options.check and (stored is None or abs(ring - stored) > TOLERANCE * stored):
                failures.append(f"{name} on the {signal}: rings {ring:.2f} s, bank.json says {stored}")
            if options.write:
                p.setdefault("ring_seconds", {})[signal] = round(ring, 2)
        print(f"| {name} | {p['quality']} | " + " | ".join(cells) + " |")

    if options.write:
        write_bank(document)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


def write_bank(document):
    """bank.json with one preset a line pair, as it is kept by hand."""
    lines = ["{", f'  "comment": {json.dumps(document["comment"])},', '  "presets": [']
    presets = document["presets"]
    for i, p in enumerate(presets):
        first = {k: p[k] for k in ("name", "description")}
        rest = {k: v for k, v in p.items() if k not in first}
        line = "    { " + json.dumps(first)[1:-1] + ",\n      " + json.dumps(rest)[1:-1] + " }"
        lines.append(line + ("," if i + 1 < len(presets) else ""))
    lines += ["  ]", "}"]
    with open(BANK, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
