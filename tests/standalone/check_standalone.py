#!/usr/bin/env python3
"""The standalone app, started as a user starts it, on a virtual X display and a JACK
server on its dummy driver (no sound card), with HOME in a temporary folder.

It must open its window with our panel in it, play through JACK on a first start,
register its ports and process what reaches them, take its parameters from a state
the VST3 saved, and quit cleanly on a close request, leaving its settings behind
for a second start that restores the same parameters. When its JACK server stops
and another starts (at another rate), or a server starts after the app, its ports,
their connections and its sound come back by themselves.

usage: check_standalone.py APP RENDER_TOOL VST3_BUNDLE PRESET_FOLDER PRESET_TABLE
"""
import ctypes
import json
import math
import shutil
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
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
from hosting import (Processes, fail, from_juce_base64, jack_ports, juce_base64, panel_rule_scale,  # noqa: E402
                     read_wav, screenshot_rows, start_jack_server, start_virtual_display, wait_for,
                     wait_for_client_ports)
from floatwav import read_float_wav, write_float_wav  # noqa: E402

APP, RENDER, BUNDLE, PRESETS, BANK = sys.argv[1:6]
CLIENT = "Zarva Redo"
RATE = 48000
WATCHDOG_SECONDS = 160

# Values that differ from every default, as the VST3 is given them.
SETTINGS = {"dry": 0.8, "wet": 1.2, "size": 0.3, "time": 0.9, "predelay": 120.0, "tone": 0.9,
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


def find_window(app):
    """The app's main window: by its process too, so a window an earlier start left
    behind, not yet torn down by a loaded X server, is never taken for it."""
    out = subprocess.run(["xdotool", "search", "--all", "--pid", str(app.pid), "--name", f"^{CLIENT}$"],
                         capture_output=True, text=True).stdout
    ids = out.split()
    return int(ids[0]) if ids else None


def xlib():
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    x11.XSetErrorHandler.restype = ctypes.c_void_p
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


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))
BAD_WINDOW = 3


def request_close(window):
    """Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window.
    Returns False when the window no longer exists (the X library's default would end
    this script on that error)."""
    x11 = xlib()
    errors = []
    handler = X_ERROR_HANDLER(lambda _display, error: errors.append(error.contents.error_code) or 0)
    previous = x11.XSetErrorHandler(ctypes.cast(handler, ctypes.c_void_p))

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
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    x11.XSetErrorHandler(previous)
    if any(code != BAD_WINDOW for code in errors):
        fail(f"the close request raised X errors {errors}")
    return not errors


def settings_values(path):
    root = ET.parse(path).getroot()
    values = {v.get("name"): v for v in root.iter("VALUE")}
    if "filterState" not in values:
        fail("the settings file holds no plug-in state")
    return state_values(from_juce_base64(values["filterState"].get("val"))), values


def run_app(processes, name, wait_for_panel=True):
    """Starts the app and returns once its window and ports exist and, unless told
    otherwise, once it shows our panel."""
    app = processes.start(name, [APP])
    window = wait_for("the window", lambda: find_window(app), 60)
    wait_for_client_ports(CLIENT, ("in_1", "in_2", "out_1", "out_2"))
    if wait_for_panel:
        screen = processes.work / "screen.xwd"
        wait_for("our panel on the screen", lambda: panel_rule_scale(screenshot_rows(screen) or []), 30)
    return app, window


def close_app(app, window):
    """Asks the app to quit through its window; if that window has just been replaced,
    asks through the one it has now."""
    while not request_close(window) and app.poll() is None:
        window = wait_for("the window", lambda: find_window(app), 15)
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
        print_stacks(processes)
        for log in sorted(work.glob("*.log")):
            print(f"--- {log.name}:\n" + "\n".join(log.read_text(errors="replace").splitlines()[-15:]))
        raise
    finally:
        processes.stop_all()
        subprocess.run(["rm", "-rf", str(work)])


def print_stacks(processes):
    """Where the app and the JACK server are, when a check fails while they run."""
    for name, process in processes.started:
        if process.poll() is None and (name.startswith("app") or name.startswith("jackd")):
            stacks = subprocess.run(["gdb", "-p", str(process.pid), "-batch", "-ex", "thread apply all bt 12"],
                                    capture_output=True, text=True, timeout=60).stdout
            threads = [line for line in stacks.splitlines() if line.startswith(("Thread", "#"))]
            print(f"--- {name}'s threads:\n" + "\n".join(threads[:120]))


def tail_energy_and_decay(tail):
    """The tail's energy (dB, as a second of full scale) and its decay rate (dB/s):
    the slope of its backward-integrated energy from 5 to 20 dB below the start,
    which smooths the beating that makes short-window levels swing by several dB."""
    remaining = [0.0] * (len(tail) + 1)
    for i in range(len(tail) - 1, -1, -1):
        remaining[i] = remaining[i + 1] + tail[i] * tail[i]
    if remaining[0] <= 0:
        return -math.inf, None
    energy = 10 * math.log10(remaining[0] / RATE)
    step = RATE // 100
    points = [(i / RATE, 10 * math.log10(remaining[i] / remaining[0]))
              for i in range(0, len(tail), step) if remaining[i] > 0]
    points = [(t, v) for t, v in points if -20 <= v <= -5]
    if len(points) < 10:
        return energy, None
    mean_t = sum(t for t, _ in points) / len(points)
    mean_v = sum(v for _, v in points) / len(points)
    slope = sum((t - mean_t) * (v - mean_v) for t, v in points) / sum((t - mean_t) ** 2 for t, _ in points)
    return energy, slope


def check_tail_outlives_unpatching(work, state, source_ports):
    """Unpatching the source restarts the app's device; the tail must ring on as it
    does offline after the same input. The recorder's copy of the source is unpatched
    right after the app's, so the input's end shows in the recording, a few ms late."""
    recording = work / "unpatched.wav"
    rec = subprocess.Popen(["jack_rec", "-f", str(recording), "-d", "4", "-b", "16",
                            f"{CLIENT}:out_1", f"{CLIENT}:out_2", source_ports[0]],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The app's inputs start out patched to the system's capture ports: the device
    # restarts only when a port loses its last source, so the sine must be the only one.
    for source, target in zip(source_ports, ("in_1", "in_2")):
        listing = subprocess.run(["jack_lsp", "-c", f"{CLIENT}:{target}"], capture_output=True, text=True).stdout
        for other in [line.strip() for line in listing.splitlines()[1:]]:
            if other != source:
                subprocess.run(["jack_disconnect", other, f"{CLIENT}:{target}"], check=True)
    recorder_input = wait_for("the recorder's ports", lambda: [
        p for p in subprocess.run(["jack_lsp", "-c", source_ports[0]], capture_output=True, text=True)
        .stdout.split() if p.startswith("jackrec:")])[0]
    time.sleep(1.5)
    for source, target in zip(source_ports, ("in_1", "in_2")):
        subprocess.run(["jack_disconnect", source, f"{CLIENT}:{target}"], check=True)
    subprocess.run(["jack_disconnect", source_ports[0], recorder_input], check=True)
    rec.wait(30)
    left, right, sine = read_wav(recording, 2)
    cut = max((i for i, v in enumerate(sine) if v != 0.0), default=0) + 1
    if cut < RATE // 2 or cut > len(sine) - RATE:
        fail(f"the source stopped at {cut / RATE:.2f} s of the recording, not near 1.5 s")

    offline_in, offline_out = work / "unpatched-in.wav", work / "unpatched-offline.wav"
    write_float_wav(offline_in, sine[:cut], RATE)
    subprocess.run([RENDER, str(offline_in), "-o", str(offline_out), "--plugin", BUNDLE, "--state-in", str(state),
                    "--bits", "32f", "--quiet"], check=True)
    reference = read_float_wav(offline_out)[0::2]

    # A sine through a modulated reverb beats against its own delays, and the app's
    # oscillators have run longer than the offline render's, so the two tails differ
    # in detail: over the recorded span after the input's end, their energies were
    # seen up to 6 dB apart (on a loaded machine) and their decay rates up to 8 %,
    # so each is allowed about twice that. A tail the device's restart cleared has no
    # energy at all; one restarted from other settings decays at another rate.
    span = len(left) - cut
    got_energy, got_rate = tail_energy_and_decay(left[cut:])
    expected_energy, expected_rate = tail_energy_and_decay(reference[cut:cut + span])
    if expected_rate is None:
        fail("the offline tail is too short to compare")
    if got_rate is None or got_energy < expected_energy - 12:
        fail(f"after unpatching the source the app's tail is gone (the device's restart cleared it): "
             f"{got_energy:.1f} dB against {expected_energy:.1f} dB offline")
    if abs(got_rate - expected_rate) > 0.2 * abs(expected_rate) or got_energy > expected_energy + 12:
        fail(f"after unpatching, the app's tail decays at {got_rate:.1f} dB/s with {got_energy:.1f} dB, "
             f"offline at {expected_rate:.1f} dB/s with {expected_energy:.1f} dB")
    print(f"unpatched: the tail rings on, decaying at {got_rate:.1f} dB/s with {got_energy:.1f} dB "
          f"(offline {expected_rate:.1f} dB/s with {expected_energy:.1f} dB)")


def start_sine(processes, name):
    """JACK's example client, a sine; connected to both of the app's inputs."""
    processes.start(name, ["jack_simple_client"])
    ports = sorted(wait_for("the sine client", lambda: [p for p in jack_ports()
                                                        if p.startswith("jack_simple_client:output")]))
    for source, target in zip(ports, ("in_1", "in_2")):
        subprocess.run(["jack_connect", source, f"{CLIENT}:{target}"], check=True, timeout=15)
    return ports


def check_processing(work, seconds=2):
    """Records the app's outputs and the sine reaching it: the output must be sound,
    and not the input passed through."""
    recording = work / "out.wav"
    subprocess.run(["jack_rec", "-f", str(recording), "-d", str(seconds), "-b", "16",
                    f"{CLIENT}:out_1", f"{CLIENT}:out_2", "jack_simple_client:output1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    left, right, sine = read_wav(recording, 2)
    peak = max(max(map(abs, left)), max(map(abs, right)))
    if peak < 300 / 32768:
        fail(f"the output is silent (peak {peak:.5f})")
    if sum(abs(a - b) for a, b in zip(left, sine)) < 0.05 * sum(map(abs, sine)):
        fail("the output equals the input")
    return f"output peak {peak:.3f}, input peak {max(map(abs, sine)):.3f}"


WAITING_TITLE = "JACK server gone, waiting$"


def window_titled(app, pattern):
    out = subprocess.run(["xdotool", "search", "--all", "--pid", str(app.pid), "--name", pattern],
                         capture_output=True, text=True).stdout
    return out.split()


def connections_of(port):
    listing = subprocess.run(["jack_lsp", "-c", port], capture_output=True, text=True, timeout=15).stdout
    return {line.strip() for line in listing.splitlines()[1:]}


def check_server_restart(work, processes, app, server, sine_ports):
    """The server stops and another starts at 44.1 kHz: the app says it waits, then
    its ports come back, connected to the system's as before and to the sine the user
    had patched in, and it processes again."""
    for source, target in zip(sine_ports, ("in_1", "in_2")):
        subprocess.run(["jack_connect", source, f"{CLIENT}:{target}"], check=True, timeout=15)
    time.sleep(1)  # the app reads the graph once a burst of changes settles
    server.terminate()
    server.wait(15)
    wait_for("the window's title saying it waits for JACK", lambda: window_titled(app, WAITING_TITLE), 15)

    server = start_jack_server(processes, 44100, "jackd-44100")
    back = time.time()
    wait_for_client_ports(CLIENT, ("in_1", "in_2", "out_1", "out_2"), 15)
    ports_after = time.time() - back
    wait_for("the plain window title", lambda: window_titled(app, f"^{CLIENT}$"), 10)
    if not {"system:playback_1"} <= connections_of(f"{CLIENT}:out_1"):
        fail(f"after the restart out_1 is connected to {connections_of(f'{CLIENT}:out_1')}, not the system's")

    # The sine died with its server; started again, it is patched in again by the app.
    processes.start("sine-44100", ["jack_simple_client"])
    wait_for("the sine patched in again", lambda: all(
        source in connections_of(f"{CLIENT}:{target}") for source, target in zip(sine_ports, ("in_1", "in_2"))), 15)
    print(f"JACK restarted at 44.1 kHz: ports back after {ports_after:.1f} s, connections restored; "
          + check_processing(work, 1))
    return server


def check_server_after_app(work, processes, settings, server):
    """No server at start-up: the app plays through ALSA, as it always has, unless the
    user's last choice was JACK; then it waits for a server and comes up on it."""
    server.terminate()
    server.wait(15)

    app, window = run_app_without_ports(processes, "app-no-server")
    wait_for("the app playing through ALSA", lambda: plays_through_alsa(app), 15)
    if window_titled(app, WAITING_TITLE):
        fail("with no JACK server and no choice of the user's, the app waits for JACK")
    close_app(app, window)

    tree = ET.parse(settings)
    ET.SubElement(tree.getroot(), "VALUE", name="chosenAudioDeviceType", val="JACK")
    tree.write(settings, encoding="UTF-8", xml_declaration=True)
    app, _ = run_app_without_ports(processes, "app-waiting")
    wait_for("the window's title saying it waits for JACK", lambda: window_titled(app, WAITING_TITLE), 15)
    start_jack_server(processes, 48000, "jackd-late")
    back = time.time()
    wait_for_client_ports(CLIENT, ("in_1", "in_2", "out_1", "out_2"), 15)
    ports_after = time.time() - back
    window = int(wait_for("the plain window title", lambda: window_titled(app, f"^{CLIENT}$"), 10)[0])
    start_sine(processes, "sine-late")
    print(f"a server started after the app: ports after {ports_after:.1f} s; {check_processing(work, 1)}")
    close_app(app, window)


def plays_through_alsa(app):
    """The test's ALSA device writes to /dev/null: the app holds it open for writing."""
    for fd in pathlib.Path(f"/proc/{app.pid}/fd").iterdir():
        try:
            if int(fd.name) > 2 and os.readlink(fd) == "/dev/null":
                flags = (pathlib.Path(f"/proc/{app.pid}/fdinfo") / fd.name).read_text().split("flags:")[1].split()[0]
                if int(flags, 8) & 3 == os.O_WRONLY:
                    return True
        except (OSError, IndexError, ValueError):
            continue
    return False


def run_app_without_ports(processes, name):
    app = processes.start(name, [APP])
    window = wait_for("the window", lambda: window_titled(app, CLIENT), 60)
    return app, int(window[0])


def check(work, home, processes):
    # A state saved by the VST3, through the render tool.
    state = work / "vst3.state"
    subprocess.run([RENDER, "--plugin", BUNDLE, "--demo-length", "0.5", "-o", str(work / "demo.wav"),
                    "--state-out", str(state)] + sum((["--set", f"{k}={as_argument(k, v)}"] for k, v in SETTINGS.items()), []),
                   check=True, stdout=subprocess.DEVNULL)

    # An ALSA device, as on a machine with a sound card: the framework would choose
    # ALSA, which it lists before JACK; ours must choose JACK while a server runs.
    # It writes what it plays to /dev/null (a file a playing app holds open).
    (home / ".asoundrc").write_text('pcm.zarvatest {\n    type file\n    slave.pcm "null"\n'
                                    '    file "/dev/null"\n    format "raw"\n'
                                    '    hint { show on description "Test device" }\n}\n')

    # The input is muted at a first start, against feedback; a user turns it on in the
    # settings, as this file does. There is no audio setup yet: a first start.
    settings = home / ".config" / f"{CLIENT}.settings"
    settings.write_text('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                        '  <VALUE name="shouldMuteInput" val="0"/>\n'
                        f'  <VALUE name="filterState" val="{juce_base64(state.read_bytes())}"/>\n'
                        '</PROPERTIES>\n')

    server = start_jack_server(processes)

    start_virtual_display(processes, 200)
    create_window_manager_atoms()

    # First start.
    app, window = run_app(processes, "app-first")
    # The framework scales the window to the display's resolution (0.75 on Xvfb).
    print(f"the window shows our panel, at scale {panel_rule_scale(screenshot_rows(work / 'screen.xwd'))}")

    # A sine from JACK's example client into both inputs; record the outputs and the sine.
    sine_ports = start_sine(processes, "sine")
    print("processed: " + check_processing(work))

    check_tail_outlives_unpatching(work, state, sine_ports)
    server = check_server_restart(work, processes, app, server, sine_ports)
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
    # Closed as soon as it is there, while it may still be setting its window up: a
    # close request read by the X library during one of the app's own round trips
    # must still be handled.
    app, window = run_app(processes, "app-second", wait_for_panel=False)
    close_app(app, window)
    again, _ = settings_values(settings)
    if again != values:
        fail(f"the second start did not restore the parameters: {again} != {values}")

    # Third start: a factory preset chosen under Options sets its values and keeps the mix.
    check_preset_menu(processes, home, settings, values)
    check_server_after_app(work, processes, settings, server)
    print("standalone: window, JACK ports, processing, state from the VST3, clean quit, second start, "
          "preset menu, JACK server restarts: ok")


def check_preset_menu(processes, home, settings, before):
    folder = home / ".vst3" / "presets" / "Quintor Lab" / CLIENT
    folder.mkdir(parents=True)
    for preset in pathlib.Path(PRESETS).glob("*.vstpreset"):
        shutil.copy(preset, folder)
    bank = json.loads(pathlib.Path(BANK).read_text())["presets"]
    chosen = next(p for p in bank if p["name"] == "Dark Plate")
    # The menu: the framework's four items, then the factory presets by name.
    position = 4 + sorted(p["name"] for p in bank).index(chosen["name"]) + 1

    app, window = run_app(processes, "app-third")
    subprocess.run(["xdotool", "mousemove", "--window", str(window), "38", "15", "click", "1"], check=True)
    wait_for("the options menu", lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^menu$"],
                                                         capture_output=True, text=True).stdout.strip())
    subprocess.run(["xdotool", "mousemove", "1270", "890"], check=True)  # off the menu: no item under the mouse
    time.sleep(0.3)
    for _ in range(position):
        subprocess.run(["xdotool", "key", "Down"], check=True)
        time.sleep(0.05)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    time.sleep(0.5)
    close_app(app, window)

    after, _ = settings_values(settings)
    qualities = ["Clean 48k", "Cold Digital", "Sunny Tape", "Scorched Cassette"]
    for key, value in chosen.items():
        if key in ("name", "description", "ring_seconds"):
            continue
        expected = qualities.index(value) if key == "quality" else float(value)
        if abs(after[key] - expected) > 1e-4:
            fail(f"after choosing {chosen['name']} in the menu, {key} is {after[key]}, the preset says {expected}")
    for key in ("dry", "wet"):
        if after[key] != before[key]:
            fail(f"the factory preset changed the mix: {key} went from {before[key]} to {after[key]}")
    print(f"preset menu: {chosen['name']} applied, the mix kept")


def out_of_time(*_):
    raise TimeoutError(f"the check ran past {WATCHDOG_SECONDS} s")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    # Ends the check before CTest kills it (180 s), so that a hang shows where it is.
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(WATCHDOG_SECONDS)
    main()
