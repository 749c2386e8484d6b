#!/usr/bin/env python3
"""The factory bank inside the built LV2 bundle, as Debian's LV2 tools see it.

lv2info must list exactly the bank (and no blank-named preset for the plug-in's
nameless program); each preset must carry the same state block as the bank's
.vstpreset file; the bank must survive the framework's rewrite of the manifest
that every build does; and jalv's `preset` command must load a preset into the
running plug-in: after the freeze pad, a sine that stops keeps sounding, and
after the vocal booth it dies away.

usage: check_lv2_presets.py LV2_BUNDLE BANK_JSON VST3_PRESETS_DIR LV2_HELPER MAKE_PRESETS
"""
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "common"))
from hosting import (Processes, fail, from_juce_base64, jack_ports, read_wav, start_jack_server,  # noqa: E402
                     vstpreset_chunks, wait_for, wait_for_client_ports)

BUNDLE, BANK, VST3_PRESETS, LV2_HELPER, MAKE_PRESETS = (pathlib.Path(a).resolve() for a in sys.argv[1:6])
URI = "urn:quintor-lab:zarva-redo"
def vstpreset_component_state(path):
    """The component state chunk of a .vstpreset file."""
    chunks = vstpreset_chunks(path.read_bytes(), path)
    if b"Comp" not in chunks:
        fail(f"{path} has no component state")
    return chunks[b"Comp"]


def listed_presets(lv2_path):
    """The preset names lv2info lists for the plug-in."""
    out = subprocess.run(["lv2info", URI], capture_output=True, text=True,
                         env=dict(os.environ, LV2_PATH=str(lv2_path))).stdout
    match = re.search(r"\n\tPresets: *\n((?:\t {9}.*\n)*)", out)
    if match is None:
        return []
    return [line[10:] for line in match.group(1).splitlines()]


def check_listing(lv2_path, names, when):
    listed = listed_presets(lv2_path)
    if sorted(listed) != sorted(names):
        fail(f"{when}: lv2info lists {listed}, the bank is {sorted(names)}")


def check_states(bundle, bank):
    ttl = (bundle / "manifest.ttl").read_text()
    for preset in bank:
        block = re.search(r'rdfs:label "' + re.escape(preset["name"]) + r'" ;\n\trdfs:comment "'
                          + re.escape(preset["description"]) + r'" ;\n\tstate:state \[ <' + re.escape(URI)
                          + r':StateString> "([^"]+)" \]', ttl)
        if block is None:
            fail(f"the manifest has no state, label and description for {preset['name']}")
        vst3 = vstpreset_component_state(VST3_PRESETS / f"{preset['name']}.vstpreset")
        if from_juce_base64(block.group(1)) != vst3:
            fail(f"{preset['name']}: the LV2 state differs from the .vstpreset's")


def check_rebuild(work, names):
    """What every build does: the framework's helper rewrites the manifest, then ours goes in."""
    copy = work / "lv2" / BUNDLE.name
    shutil.copytree(BUNDLE, copy)
    library = next(copy.glob("*.so"))
    subprocess.run([str(LV2_HELPER), str(library)], check=True, stdout=subprocess.DEVNULL)
    if listed_presets(copy.parent) != [""]:
        fail(f"the framework's helper no longer writes its one blank preset: {listed_presets(copy.parent)}")
    subprocess.run([str(MAKE_PRESETS), str(BANK), "--lv2", str(copy)], check=True, stdout=subprocess.DEVNULL)
    check_listing(copy.parent, names, "after the manifest's rewrite")


def rms_db(path):
    samples = [s for channel in read_wav(path, 2) for s in channel]
    energy = sum(s * s for s in samples) / max(1, len(samples))
    return 10 * math.log10(energy) if energy > 0 else -200.0


def level_after_a_stopped_sine(work, processes, preset, name):
    """Loads a preset in jalv while a sine plays, stops the sine, and records what is left."""
    jalv = processes.start(name, ["jalv", "-x", "-n", name, URI], stdin=subprocess.PIPE,
                           env=dict(os.environ, LV2_PATH=str(BUNDLE.parent)))
    ports = wait_for_client_ports(name, ("audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2"))
    outputs = [p for p in ports if p.endswith("out_1") or p.endswith("out_2")]
    inputs = [p for p in ports if p.endswith("in_1") or p.endswith("in_2")]
    if len(inputs) != 2 or len(outputs) != 2:
        fail(f"unexpected jalv ports {ports}")
    sine = sorted(p for p in jack_ports() if p.startswith("jack_simple_client:output"))
    for source, target in zip(sine, inputs):
        subprocess.run(["jack_connect", source, target], check=True)

    time.sleep(0.5)
    jalv.stdin.write(f"preset {URI}:preset:{preset}\n".encode())
    jalv.stdin.flush()
    time.sleep(1.5)
    for source, target in zip(sine, inputs):
        subprocess.run(["jack_disconnect", source, target], check=True)
    time.sleep(1.0)
    recording = work / f"{name}.wav"
    subprocess.run(["jack_rec", "-f", str(recording), "-d", "1", "-b", "16"] + outputs,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    jalv.stdin.close()
    jalv.wait(10)
    return rms_db(recording)


def check_jalv(work, bank):
    processes = Processes(work)
    os.environ["JACK_DEFAULT_SERVER"] = f"zarva-lv2-presets-{os.getpid()}"
    try:
        start_jack_server(processes)

        listing = subprocess.run(["jalv", URI], input="presets\n", capture_output=True, text=True, timeout=30,
                                 env=dict(os.environ, LV2_PATH=str(BUNDLE.parent))).stdout
        for preset in bank:
            slug = re.sub(r"[^a-z0-9]", "-", preset["name"].lower())
            if f"{URI}:preset:{slug} ({preset['name']})" not in listing:
                fail(f"jalv does not list {preset['name']}:\n{listing}")

        processes.start("sine", ["jack_simple_client"])
        wait_for("the sine client", lambda: [p for p in jack_ports() if p.startswith("jack_simple_client:output")])
        held = level_after_a_stopped_sine(work, processes, "freeze-pad", "frozen")
        gone = level_after_a_stopped_sine(work, processes, "vocal-booth", "booth")
        print(f"a second after the sine stops: {held:.1f} dBFS after the freeze pad, {gone:.1f} dBFS after the vocal booth")
        if held < -40.0 or gone > held - 40.0:
            fail("jalv's preset command did not load the presets into the plug-in")
    except BaseException:
        for log in sorted(work.glob("*.log")):
            print(f"--- {log.name}:\n" + "\n".join(log.read_text(errors="replace").splitlines()[-15:]))
        raise
    finally:
        processes.stop_all()


def main():
    # The plug-in needs no display here. Without DISPLAY the framework would try :0,
    # which another test's virtual server may hold and close at any moment; a
    # display that no server serves keeps it headless.
    os.environ["DISPLAY"] = ":65535"
    bank = json.loads(BANK.read_text())["presets"]
    names = [p["name"] for p in bank]
    work = pathlib.Path(tempfile.mkdtemp(prefix="zarva-lv2-presets-"))
    try:
        check_listing(BUNDLE.parent, names, "the built bundle")
        check_states(BUNDLE, bank)
        check_rebuild(work, names)
        check_jalv(work, bank)
    finally:
        shutil.rmtree(work)
    print(f"{len(names)} presets listed by lv2info and jalv, with the VST3 presets' states, kept across the manifest's rewrite")


if __name__ == "__main__":
    main()
