#!/usr/bin/env python3
"""The standalone app, started as a user starts it, on a virtual X display and a JACK
server on its dummy driver (no sound card), with HOME in a temporary folder.

It must open its window with our panel in it, play through JACK on a first start,
register its ports and process what reaches them, take its parameters from a state
the VST3 saved, and quit cleanly on a close request, leaving its settings behind
for a second start that restores the same parameters.

usage: check_standalone.py APP RENDER_TOOL VST3_BUNDLE
"""
import ctypes
import os
import pathlib
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "common"))
from hosting import (Processes, fail, from_juce_base64, jack_ports, juce_base64, panel_rule_scale,  # noqa: E402
                     read_wav, screenshot_rows, start_virtual_display, wait_for, wait_for_client_ports)

APP, RENDER, BUNDLE = sys.argv[1:4]
CLIENT = "Zarva Redo"

# Values that differ from every default, as the VST3 is given them.
SETTINGS = {"dry": 0.8, "wet": 1.2, "size": 0.3, "time": 0.5, "predelay": 120.0, "tone": 0.9,
            "diffusion": 0.1, "lowcut": 200.0, "pregain": 0.5, "freeze": 0.0, "mod": 0.6, "quality": 2.0}

def state_values(block: bytes) -> dict:
    magic, length = struct.unpack_from("<II", block)
    assert magic == 0x21324356, "not a state block"
    root = ET.fromstring(block[8:8 + length].decode("utf-8"))
    return {p.get("id"): float(p.get("value")) for p in root if p.tag == "PARAM"}


def as_argument(key, value):
    if key == "freeze":
        return "on" if value else "off"
    return str(int(value)) if key == "quality" else str(value)


def find_window():
    out = subprocess.run(["xdotool", "search", "--name", f"^{CLIENT}$"], capture_output=True, text=True).stdout
    ids = out.split()
    return int(ids[0]) if ids else None


def xlib():
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def create_window_manager_atoms():
    """A bare X server knows no window-manager protocols until a window manager names
    them; the framework only uses those that exist when it opens its window."""
    x11 = xlib()
    display = x11.XOpenDisplay(None)
    if not display:
        fail("cannot open the X display")
    for name in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING"):
        x11.XInternAtom(display, name, 0)
    x11.XCloseDisplay(display)


def request_close(window):
    """Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window."""
    x11 = xlib()

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        fail("cannot open the X display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def settings_values(path):
    root = ET.parse(path).getroot()
    values = {v.get("name"): v for v in root.iter("VALUE")}
    if "filterState" not in values:
        fail("the settings file holds no plug-in state")
    return state_values(from_juce_base64(values["filterState"].get("val"))), values


def run_app(processes, name):
    app = processes.start(name, [APP])
    window = wait_for("the window", find_window, 60)
    wait_for_client_ports(CLIENT, ("in_1", "in_2", "out_1", "out_2"))
    return app, window


def close_app(app, window):
    request_close(window)
    asked = time.time()
    try:
        code = app.wait(15)
        print(f"the app quit {time.time() - asked:.2f} s after the close request")
    except subprocess.TimeoutExpired:
        stacks = subprocess.run(["gdb", "-p", str(app.pid), "-batch", "-ex", "thread apply all bt"],
                                capture_output=True, text=True).stdout
        print(f"--- the app's threads:\n{stacks}")
        fail("the app did not quit on a close request")
    if code != 0:
        fail(f"the app quit with status {code}")


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="zarva-standalone-"))
    home = work / "home"
    (home / ".config").mkdir(parents=True)
    os.environ["HOME"] = str(home)
    os.environ["JACK_DEFAULT_SERVER"] = f"zarva-test-{os.getpid()}"
    processes = Processes(work)
    try:
        check(work, home, processes)
    except BaseException:
        for log in sorted(work.glob("*.log")):
            print(f"--- {log.name}:\n" + "\n".join(log.read_text(errors="replace").splitlines()[-15:]))
        raise
    finally:
        processes.stop_all()
        subprocess.run(["rm", "-rf", str(work)])


def check(work, home, processes):
    # A state saved by the VST3, through the render tool.
    state = work / "vst3.state"
    subprocess.run([RENDER, "--plugin", BUNDLE, "--demo-length", "0.5", "-o", str(work / "demo.wav"),
                    "--state-out", str(state)] + sum((["--set", f"{k}={as_argument(k, v)}"] for k, v in SETTINGS.items()), []),
                   check=True, stdout=subprocess.DEVNULL)

    # An ALSA device, as on a machine with a sound card: the framework would choose
    # ALSA, which it lists before JACK; ours must choose JACK while a server runs.
    (home / ".asoundrc").write_text('pcm.zarvatest {\n    type null\n'
                                    '    hint { show on description "Test device" }\n}\n')

    # The input is muted at a first start, against feedback; a user turns it on in the
    # settings, as this file does. There is no audio setup yet: a first start.
    settings = home / ".config" / f"{CLIENT}.settings"
    settings.write_text('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                        '  <VALUE name="shouldMuteInput" val="0"/>\n'
                        f'  <VALUE name="filterState" val="{juce_base64(state.read_bytes())}"/>\n'
                        '</PROPERTIES>\n')

    processes.start("jackd", ["jackd", "--no-realtime", "-n", os.environ["JACK_DEFAULT_SERVER"],
                              "-d", "dummy", "-r", "48000", "-p", "256"])
    subprocess.run(["jack_wait", "-w", "-t", "10"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    start_virtual_display(processes, 200)
    create_window_manager_atoms()

    # First start.
    app, window = run_app(processes, "app-first")
    time.sleep(1.0)  # let it paint
    rows = screenshot_rows(work / "screen.xwd")
    if rows is None:
        fail("xwd could not take a screenshot")
    # The framework scales the window to the display's resolution (0.75 on Xvfb).
    scale = panel_rule_scale(rows)
    if scale is None:
        fail("the window does not show our panel")
    print(f"the window shows our panel, at scale {scale}")

    # A sine from JACK's example client into both inputs; record the outputs and the sine.
    processes.start("sine", ["jack_simple_client"])
    sine_ports = wait_for("the sine client", lambda: [p for p in jack_ports() if p.startswith("jack_simple_client:output")])
    for source, target in zip(sorted(sine_ports), ("in_1", "in_2")):
        subprocess.run(["jack_connect", source, f"{CLIENT}:{target}"], check=True)
    recording = work / "out.wav"
    subprocess.run(["jack_rec", "-f", str(recording), "-d", "2", "-b", "16",
                    f"{CLIENT}:out_1", f"{CLIENT}:out_2", sorted(sine_ports)[0]],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    left, right, sine = read_wav(recording, 2)
    peak = max(max(map(abs, left)), max(map(abs, right)))
    if peak < 300 / 32768:
        fail(f"the output is silent (peak {peak:.5f})")
    if sum(abs(a - b) for a, b in zip(left, sine)) < 0.05 * sum(map(abs, sine)):
        fail("the output equals the input")
    print(f"processed: output peak {peak:.3f}, input peak {max(map(abs, sine)):.3f}")

    close_app(app, window)
    values, entries = settings_values(settings)
    for key, expected in SETTINGS.items():
        if abs(values.get(key, float("nan")) - expected) > 1e-4:
            fail(f"after the first start {key} is {values.get(key)}, the VST3 saved {expected}")
    setup = entries.get("audioSetup")
    device = setup.find("DEVICESETUP") if setup is not None else None
    if device is None or device.get("deviceType") != "JACK":
        fail("the first start did not choose JACK while a server ran")

    # Second start: the parameters it had come back, and are saved again on closing.
    app, window = run_app(processes, "app-second")
    close_app(app, window)
    again, _ = settings_values(settings)
    if again != values:
        fail(f"the second start did not restore the parameters: {again} != {values}")
    print("standalone: window, JACK ports, processing, state from the VST3, clean quit, second start: ok")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
