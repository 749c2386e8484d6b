#!/usr/bin/env python3
"""The LV2 bundle in Debian's own LV2 hosts, with HOME in a temporary folder and
LV2_PATH naming only the build's LV2 folder.

- lv2ls lists the plug-in's URI, and lv2info shows two audio inputs and two outputs;
- jalv runs it in real time on a JACK server on the dummy driver (no sound card):
  JACK's example sine client feeds it for a second, jack_rec records its outputs,
  and the recording is not silent, stays under the saturator's ceiling, and goes
  on with the reverb's tail once the input is silent (a copy of the input would not);
- jalv.gtk3 opens its editor on a virtual X display, and a screenshot shows our panel.

usage: check_lv2_hosts.py LV2_BUNDLE
"""
import math
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "common"))
from hosting import (Processes, fail, jack_ports, panel_rule_scale, read_wav, screenshot_rows, start_jack_server,  # noqa: E402
                     start_virtual_display, wait_for, wait_for_client_ports)

BUNDLE = pathlib.Path(sys.argv[1]).resolve()
URI = "urn:quintor-lab:zarva-redo"
CLIENT = "zarva-lv2"
CEILING = math.tanh(4.6) / 1.15  # the plug-in's output saturator never goes beyond this


def run(args):
    result = subprocess.run(args, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        fail(f"{args[0]} exited with {result.returncode}: {result.stderr.strip()}")
    return result.stdout


def check_listing():
    if URI not in run(["lv2ls"]).split():
        fail(f"lv2ls does not list {URI}")
    info = run(["lv2info", URI])
    audio = {"InputPort": 0, "OutputPort": 0}
    for block in info.split("\tPort ")[1:]:
        if "lv2core#AudioPort" in block:
            for direction in audio:
                if f"lv2core#{direction}" in block:
                    audio[direction] += 1
    if audio != {"InputPort": 2, "OutputPort": 2}:
        fail(f"lv2info shows audio ports {audio}, not two in and two out")
    # No e-mail or home page is set: an empty link would show as the path of dsp.ttl.
    author = [line.strip() for line in info.splitlines() if line.strip().startswith("Author")]
    if any("dsp.ttl" in line for line in author):
        fail(f"lv2info shows empty links as the author's details: {author}")
    print("lv2ls and lv2info: listed, two audio inputs and two audio outputs, no empty author links")


def check_jalv(work, processes):
    # Standard input stays open: jalv quits when it closes.
    jalv = processes.start("jalv", ["jalv", "-n", CLIENT, URI], stdin=subprocess.PIPE)
    names = ("audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2")
    wait_for_client_ports(CLIENT, names, 30)
    wanted = [f"{CLIENT}:{name}" for name in names]

    processes.start("sine", ["jack_simple_client", "sine"])  # the argument names the client
    sine_ports = sorted(wait_for("the sine client", lambda: [p for p in jack_ports() if p.startswith("sine:output")]))

    # Record 2.5 s of the outputs; the sine plays into the inputs from about 0.3 s to
    # about 1.3 s, so the last second is the reverb's tail over a silent input.
    recording = work / "out.wav"
    recorder = subprocess.Popen(["jack_rec", "-f", str(recording), "-d", "2.5", "-b", "32", wanted[2], wanted[3]],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    for source, target in zip(sine_ports, wanted[:2]):
        run(["jack_connect", source, target])
    time.sleep(1.0)
    for source, target in zip(sine_ports, wanted[:2]):
        run(["jack_disconnect", source, target])
    if recorder.wait(30) != 0:
        fail("jack_rec failed")

    left, right = read_wav(recording, 4)
    rate = 48000
    peak = max(max(map(abs, left)), max(map(abs, right)))
    if peak < 0.01:
        fail(f"the output is silent (peak {peak:.4f})")
    if peak > CEILING:
        fail(f"the output reaches {peak:.4f}, beyond the saturator's ceiling (or not finite)")
    tail = left[int(1.6 * rate):] + right[int(1.6 * rate):]
    tail_rms = math.sqrt(sum(x * x for x in tail) / len(tail))
    if tail_rms < 1e-4:
        fail(f"no reverb tail once the input is silent (RMS {tail_rms:.2e}): the output is the input")
    print(f"jalv: output peak {peak:.3f}; tail over a silent input at {20 * math.log10(tail_rms):.1f} dBFS RMS")

    jalv.stdin.close()
    try:
        code = jalv.wait(15)
    except subprocess.TimeoutExpired:
        fail("jalv did not quit when its input closed")
    if code != 0:
        fail(f"jalv quit with status {code}:\n{processes.log('jalv')}")


def check_editor(work, processes):
    start_virtual_display(processes, 300)
    gui = processes.start("jalv-gtk3", ["jalv.gtk3", "-n", CLIENT + "-ui", URI])

    def shows_panel():
        if gui.poll() is not None:
            fail(f"jalv.gtk3 quit with status {gui.returncode} on display {os.environ['DISPLAY']}:\n"
                 f"{processes.log('jalv-gtk3')}\nXvfb: {processes.log('xvfb')}")
        rows = screenshot_rows(work / "screen.xwd")
        return rows is not None and panel_rule_scale(rows)

    scale = wait_for(f"our panel in jalv.gtk3's window on display {os.environ['DISPLAY']}", shows_panel, seconds=30)
    gui.send_signal(signal.SIGINT)
    try:
        gui.wait(15)
    except subprocess.TimeoutExpired:
        fail("jalv.gtk3 did not quit on an interrupt")
    print(f"jalv.gtk3: the editor shows our panel, at scale {scale}")


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="zarva-lv2-hosts-"))
    home = work / "home"
    home.mkdir()
    os.environ["HOME"] = str(home)
    os.environ["LV2_PATH"] = str(BUNDLE.parent)
    os.environ["JACK_DEFAULT_SERVER"] = f"zarva-lv2-test-{os.getpid()}"
    os.environ["NO_AT_BRIDGE"] = "1"  # no accessibility bus on the virtual display
    processes = Processes(work)
    try:
        check_listing()
        start_jack_server(processes)
        check_jalv(work, processes)
        check_editor(work, processes)
    finally:
        processes.stop_all()
        subprocess.run(["rm", "-rf", str(work)])


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
