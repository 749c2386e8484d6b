"""32-bit float WAV files and window levels, shared by the measurement scripts."""
import array
import math
import operator
import struct
import sys


def read_float_wav(path):
    """The samples of a 32-bit float WAV, channels interleaved."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"data":
            samples = array.array("f")
            samples.frombytes(data[at + 8:at + 8 + size])
            return samples
        at += 8 + size + (size & 1)
    sys.exit(f"no data chunk in {path}")


def write_float_wav(path, mono, rate):
    """A mono signal as a stereo 32-bit float WAV (18-byte fmt chunk and fact chunk)."""
    data = array.array("f", (v for v in mono for _ in range(2))).tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 26 + 12 + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHHH", 18, 3, 2, rate, rate * 8, 8, 32, 0))
        f.write(b"fact" + struct.pack("<II", 4, len(mono)))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def window_levels_db(samples, rate, seconds):
    """RMS of each whole window of a stereo interleaved signal, both channels together, in dBFS."""
    size = int(rate * seconds) * 2
    levels = []
    for start in range(0, len(samples) - size + 1, size):
        chunk = samples[start:start + size]
        energy = sum(map(operator.mul, chunk, chunk)) / size
        levels.append(10.0 * math.log10(energy) if energy > 0 else -math.inf)
    return levels
