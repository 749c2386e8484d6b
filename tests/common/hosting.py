"""What the scripts that run real hosts share: failing with one line, starting and
stopping processes, waiting, a virtual display of their own and a screenshot of it
that finds our panel, JACK's port list, recordings, the framework's text form
of a memory block, and the chunks of a .vstpreset file."""
import array
import os
import pathlib
import struct
import subprocess
import sys
import time
import wave

JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


class Processes:
    """Every process a check starts, each with a log of its own; all are stopped at the end."""

    def __init__(self, work):
        self.work, self.started = pathlib.Path(work), []

    def start(self, name, args, **kwargs):
        log = open(self.work / f"{name}.log", "w")
        p = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, **kwargs)
        self.started.append((name, p))
        return p

    def log(self, name):
        return (self.work / f"{name}.log").read_text(errors="replace")

    def stop_all(self):
        for _, p in reversed(self.started):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def run_checked(args, env, timeout=300, cwd=None, check=True):
    """Runs a command; on failure (or a non-zero status when `check`) fails with its output."""
    try:
        done = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail(f"{' '.join(map(str, args))} did not finish within {timeout} s")
    if check and done.returncode != 0:
        fail(f"{' '.join(map(str, args))} exited with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done


def wait_for(what, condition, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


def start_virtual_display(processes, first, name="xvfb"):
    """Xvfb on the first free display from `first` up (never :0, which programs without a
    DISPLAY fall back to), with -noreset so it keeps its atoms when its last client
    leaves; sets DISPLAY."""
    for number in range(first, first + 100):
        if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        server = processes.start(name, ["Xvfb", f":{number}", "-screen", "0", "1280x900x24", "-nolisten", "tcp",
                                        "-noreset"])
        socket = pathlib.Path(f"/tmp/.X11-unix/X{number}")
        wait_for("the X server", lambda: socket.exists() or server.poll() is not None, 10)
        if server.poll() is None:
            os.environ["DISPLAY"] = f":{number}"
            return
    fail("no free X display")


def start_jack_server(processes, rate=48000, name="jackd"):
    """jackd on its dummy driver (48 kHz unless told, periods of 256 frames) under the
    name in JACK_DEFAULT_SERVER; returns once clients can connect. A loaded machine
    can take a good while to start it, so the wait is long."""
    server = processes.start(name, ["jackd", "--no-realtime", "-n", os.environ["JACK_DEFAULT_SERVER"],
                                    "-d", "dummy", "-r", str(rate), "-p", "256"])
    try:
        # jack_wait's own limit does not hold while a connection attempt hangs.
        waited = subprocess.run(["jack_wait", "-w", "-t", "60"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=75)
    except subprocess.TimeoutExpired:
        fail("jack_wait hung on the JACK server starting:\n" + processes.log(name))
    if waited.returncode != 0:
        state = f"exited with status {server.returncode}" if server.poll() is not None else "still starting"
        fail(f"the JACK server did not start within 60 s ({state}):\n" + processes.log(name))
    return server


def jack_ports():
    """The server's ports; none while it does not answer (the callers wait for them)."""
    try:
        return subprocess.run(["jack_lsp"], capture_output=True, text=True, timeout=15).stdout.splitlines()
    except subprocess.TimeoutExpired:
        return []


def wait_for_client_ports(client, names, seconds=60):
    """The client's JACK ports once all of names are among them (a client registers its
    ports one at a time); on a timeout, fails naming what is missing."""
    wanted = {f"{client}:{name}" for name in names}
    end = time.time() + seconds
    while True:
        ports = sorted(p for p in jack_ports() if p.startswith(client + ":"))
        if wanted <= set(ports):
            return ports
        if time.time() >= end:
            fail(f"no JACK ports {sorted(wanted - set(ports))} among {ports}")
        time.sleep(0.1)


def juce_base64(data: bytes) -> str:
    """The framework's MemoryBlock text form: size, '.', then 6-bit groups, least significant first."""
    value = int.from_bytes(data, "little")
    chars = ((len(data) * 8) + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(value >> (6 * i)) & 63] for i in range(chars))


def from_juce_base64(text: str) -> bytes:
    size, _, chars = text.partition(".")
    value = sum(JUCE_BASE64.index(c) << (6 * i) for i, c in enumerate(chars))
    return value.to_bytes(int(size), "little")


def vstpreset_chunks(data: bytes, what):
    """The chunks of a .vstpreset file (header, then the chunk list), by their IDs."""
    if data[:4] != b"VST3":
        fail(f"{what} is not a VST3 preset")
    (list_offset,) = struct.unpack_from("<q", data, 40)
    if data[list_offset:list_offset + 4] != b"List":
        fail(f"{what} has no chunk list")
    (count,) = struct.unpack_from("<i", data, list_offset + 4)
    chunks = {}
    for i in range(count):
        kind, offset, size = struct.unpack_from("<4sqq", data, list_offset + 8 + 20 * i)
        chunks[kind] = data[offset:offset + size]
    return chunks


def read_wav(path, width):
    """A PCM recording of `width` bytes a sample (2 or 4), as a list of samples in
    [-1, 1) per channel."""
    with wave.open(str(path)) as w:
        channels, actual = w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    if actual != width:
        fail(f"unexpected recording width {actual}, not {width}")
    samples = array.array("h" if width == 2 else "i", frames)
    scale = float(1 << (8 * width - 1))
    return [[s / scale for s in samples[c::channels]] for c in range(channels)]


def screenshot_rows(path):
    """The screen as rows of 0xRRGGBB, read from xwd's dump (ZPixmap, true colour), or None
    when xwd cannot take it. With
    a GTK window on the display xwd may call the pixels 24 bits wide while still
    laying them out in 4 bytes, so the layout is taken from the line length."""
    if subprocess.run(["xwd", "-root", "-silent", "-out", str(path)], stderr=subprocess.DEVNULL).returncode != 0:
        return None
    data = path.read_bytes()
    header = struct.unpack_from(">25I", data)
    header_size, width, height, bytes_per_line, colours = header[0], header[4], header[5], header[12], header[19]
    step = bytes_per_line // width
    if header[2] != 2 or header[3] != 24 or step not in (3, 4):
        fail(f"unexpected screenshot format {header[:13]}")
    start = header_size + colours * 12
    little = header[7] == 0
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        if step == 4:
            pixels = array.array("I", line)
            if little != (sys.byteorder == "little"):
                pixels.byteswap()
        else:
            order = "little" if little else "big"
            pixels = [int.from_bytes(line[x:x + 3], order) for x in range(0, len(line), 3)]
        rows.append(pixels)
    return rows


def panel_rule_scale(rows):
    """The scale at which our panel shows, found from its rule under the title: a run
    of 0x050505, 652 pixels long and 4 rows thick at scale 1. The host and the
    framework choose the scale (jalv.gtk3 on the virtual display shows it at 0.75),
    so the rule is looked for at each usual one; None when it is not on screen."""
    scales = (0.5, 0.75, 1.0, 1.25, 1.5, 2.0)
    previous, run_rows = 0, 0
    for row in rows:
        best = length = 0
        for p in row:
            length = length + 1 if (p & 0xffffff) == 0x050505 else 0
            best = max(best, length)
        run_rows = run_rows + 1 if best > 0 and abs(best - previous) <= 1 else 1
        previous = best
        for scale in scales:
            if abs(best - 652 * scale) <= 3 and run_rows >= max(3, round(4 * scale) - 1):
                return scale
    return None
