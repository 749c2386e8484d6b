#!/usr/bin/env python3
"""Measures the factory bank with the built plug-in and draws it.

For each preset of presets/bank.json, in the table's order, renders its impulse
response fully wet (dry 0, wet 1, as on an effect bus) with `zarva-render --ir`,
keeps the printed RT60 at 500 Hz and 4 kHz, and draws the response's level
over its 8 seconds as a small PNG in docs/presets/. A preset with freeze on is
run on the built-in demo instead, which its picture shows: when the last second
of the tail is no more than 6 dB below the last second of the input, its decay
reads "held". Prints the
README's table (Markdown) on standard output.

    scripts/measure-presets.py [--render build/tools/zarva-render] [--out docs/presets]
"""
import argparse
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH, HEIGHT = 240, 64          # pixels of each picture
FLOOR_DB = -90.0                 # the bottom edge of a picture
WINDOW_SECONDS = 0.01            # level measured in 10 ms windows
HELD_WITHIN_DB = 6.0


def render(tool, args):
    result = subprocess.run([tool] + args, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("measure-presets: zarva-render " + " ".join(args) + ": " + result.stderr.strip())
    return result.stdout


def read_frames(path):
    """The file's samples as floats, both channels interleaved, and its rate."""
    with wave.open(path) as w:
        assert w.getsampwidth() == 3, "zarva-render writes 24-bit files by default"
        data = w.readframes(w.getnframes())
        rate, channels = w.getframerate(), w.getnchannels()
    samples = [int.from_bytes(data[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, len(data), 3)]
    return samples, rate, channels


def window_levels_db(samples, rate, channels, seconds):
    """Mean-square level of each window, in dB, both channels together."""
    size = max(1, int(rate * seconds)) * channels
    levels = []
    for start in range(0, len(samples), size):
        chunk = samples[start:start + size]
        energy = sum(v * v for v in chunk) / len(chunk)
        levels.append(10.0 * math.log10(energy) if energy > 0 else -300.0)
    return levels


def rt60(output, band):
    match = re.search(r"RT60 +" + re.escape(band) + r": (\S+)", output)
    return match.group(1) + " s" if match and match.group(1) != "n/a" else "n/a"


def render_demo(tool, name, folder):
    """The built-in demo through the preset: its samples, rate, channels, and the
    level of the last second of the tail against the last second of the input, in dB."""
    path = os.path.join(folder, "demo.wav")
    render(tool, ["-o", path, "--preset", name, "--set", "dry=0", "--set", "wet=1", "--quiet"])
    samples, rate, channels = read_frames(path)
    seconds = window_levels_db(samples, rate, channels, 1.0)
    input_seconds = len(seconds) - 8  # the demo, then the plug-in's 8-second tail
    return samples, rate, channels, seconds[-1] - seconds[input_seconds - 1]


def write_png(path, rows):
    """An 8-bit RGB PNG from rows of (r, g, b) tuples."""
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def draw_levels(path, levels, seconds):
    """The level over time as a filled curve; faint lines every second and every 30 dB."""
    background, grid, fill, edge = (250, 250, 247), (222, 222, 214), (120, 160, 200), (30, 70, 120)
    columns = []
    for x in range(WIDTH):
        index = int(x * len(levels) / WIDTH)
        top = levels[index]
        columns.append(max(0.0, min(1.0, 1.0 - top / FLOOR_DB)))
    rows = []
    for y in range(HEIGHT):
        height = 1.0 - y / (HEIGHT - 1)  # 1 at the top
        row = []
        for x in range(WIDTH):
            on_grid = (x % max(1, int(WIDTH / seconds)) == 0) or any(
                y == int((db / FLOOR_DB) * (HEIGHT - 1)) for db in (-30.0, -60.0))
            level = columns[x]
            if abs(height - level) < 1.5 / HEIGHT and level > 0:
                row.append(edge)
            elif height < level:
                row.append(fill)
            else:
                row.append(grid if on_grid else background)
        rows.append(row)
    write_png(path, rows)


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "zarva-render"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "presets"))
    options = parser.parse_args()

    with open(os.path.join(ROOT, "presets", "bank.json")) as f:
        bank = json.load(f)["presets"]
    os.makedirs(options.out, exist_ok=True)

    print("| Preset | Quality | RT60 500 Hz | RT60 4 kHz | Impulse response, fully wet (0 to 8 s, 0 to -90 dB) |")
    print("|---|---|---|---|---|")
    notes = []
    with tempfile.TemporaryDirectory() as folder:
        for preset in bank:
            name = preset["name"]
            ir = os.path.join(folder, "ir.wav")
            output = render(options.render, ["--ir", ir, "--preset", name, "--set", "dry=0", "--set", "wet=1"])
            low, high = rt60(output, "500 Hz"), rt60(output, "4 kHz")

            samples, rate, channels = read_frames(ir)
            if preset["freeze"]:
                # A pad holds what it is fed: its picture is the demo (4 s) and the 8-second tail.
                samples, rate, channels, change = render_demo(options.render, name, folder)
                notes.append("%s: its picture is the built-in demo (4 s) and the 8-second tail; the last second of "
                             "the tail is %+.1f dB against the last second of the input (held when no more than "
                             "%.0f dB below; the impulse alone, fed while frozen, measures %s at 500 Hz and %s at "
                             "4 kHz)." % (name, change, HELD_WITHIN_DB, low, high))
                if change >= -HELD_WITHIN_DB:
                    low = high = "held"

            picture = os.path.join(options.out, slug(name) + ".png")
            draw_levels(picture, window_levels_db(samples, rate, channels, WINDOW_SECONDS),
                        len(samples) / channels / rate)

            relative = os.path.relpath(picture, ROOT)
            print("| %s | %s | %s | %s | ![%s](%s) |" % (name, preset["quality"], low, high, name, relative))
    for note in notes:
        print("\n" + note)


if __name__ == "__main__":
    main()
