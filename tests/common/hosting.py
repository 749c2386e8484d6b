"""What the scripts that run real hosts share: failing with one line, starting and
stopping processes, waiting, a virtual display of their own, JACK's port list, and
the framework's text form of a memory block."""
import os
import pathlib
import subprocess
import sys
import time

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


def jack_ports():
    return subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout.splitlines()


def juce_base64(data: bytes) -> str:
    """The framework's MemoryBlock text form: size, '.', then 6-bit groups, least significant first."""
    value = int.from_bytes(data, "little")
    chars = ((len(data) * 8) + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(value >> (6 * i)) & 63] for i in range(chars))


def from_juce_base64(text: str) -> bytes:
    size, _, chars = text.partition(".")
    value = sum(JUCE_BASE64.index(c) << (6 * i) for i, c in enumerate(chars))
    return value.to_bytes(int(size), "little")
