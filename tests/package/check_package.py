#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""The Debian package on the real system: scripts/package.sh packages this build
(lintian must find no error), apt-get installs it, the hosts and tools find
everything in the system's folders, and apt-get purge leaves none of its files.

usage: check_package.py SOURCE_DIR BUILD_DIR MODULE_TESTS

Runs only as root (exit 77, which CTest counts as skipped, otherwise), and refuses
(fails) when zarva-redo is already installed, so it never replaces or removes a
real installation. HOME is a folder of its own, so no per-user copy from
scripts/run.sh can stand in for the system's. The purge runs in a cleanup step
whatever happened before it, a failed check, an exception or SIGTERM."""
import json
import os
import pathlib
import re
import signal
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "common"))
from hosting import fail, run_checked as run, vstpreset_chunks  # noqa: E402

SOURCE, BUILD, MODULE_TESTS = (pathlib.Path(p) for p in sys.argv[1:4])
PACKAGE = "zarva-redo"
VST3 = pathlib.Path("/usr/lib/vst3/Zarva Redo.vst3")
LV2 = pathlib.Path("/usr/lib/lv2/Zarva Redo.lv2")
FACTORY = pathlib.Path("/usr/share/vst3/presets/Quintor Lab/Zarva Redo")
RENDER = "/usr/bin/zarva-render"
LV2_URI = "urn:quintor-lab:zarva-redo"
APP_ID = "com.quintorlab.zarvaredo"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def package_status():
    done = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else "unknown"


def preset_named(source: bytes, name: str) -> bytes:
    """A .vstpreset with the component state of `source` and meta-information naming it
    `name` with no description, as a host saves a user's preset."""
    class_id = source[8:40]
    chunks = vstpreset_chunks(source, "the factory preset")
    info = ('<?xml version="1.0" encoding="utf-8"?>\n<MetaInfo>\n'
            f'  <Attr id="Name" value="{name}" type="string" flags=""/>\n</MetaInfo>\n').encode()
    body, entries, at = b"", b"", 48
    for chunk, data in ((b"Comp", chunks[b"Comp"]), (b"Info", info)):
        entries += struct.pack("<4sqq", chunk, at, len(data))
        body += data
        at += len(data)
    return b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", at) + body + \
        b"List" + struct.pack("<i", 2) + entries


def project_version():
    return next(line.split("'")[1] for line in (BUILD / "layout.sh").read_text().splitlines()
                if line.startswith("zarva_version="))


def build_folder_state():
    """What scripts/package.sh --prebuilt must leave as it found it: the build folder's
    own files (cmake --install writes its manifest there), but for ninja's logs, which
    any build running meanwhile writes."""
    return {p.name: p.read_bytes() if p.is_file() else None for p in BUILD.iterdir()
            if not p.name.startswith(".ninja_")}


def check_maintainer_refusals(env):
    """Without a maintainer the script stops before it builds anything."""
    script = str(SOURCE / "scripts" / "package.sh")
    cases = [
        ("no maintainer at all", {}),
        ("DEBFULLNAME without DEBEMAIL", {"DEBFULLNAME": "Ann Example"}),
        ("a DEBEMAIL that is no address", {"DEBFULLNAME": "Ann Example", "DEBEMAIL": "ann"}),
    ]
    for rule, extra in cases:
        bare = {k: v for k, v in env.items() if k not in ("ZARVA_MAINTAINER", "DEBFULLNAME", "DEBEMAIL")}
        done = run([script, "--prebuilt", str(BUILD)], dict(bare, **extra), check=False)
        if done.returncode != 2 or "set ZARVA_MAINTAINER (or DEBFULLNAME and DEBEMAIL)" not in done.stderr:
            fail(f"{rule}: scripts/package.sh exited with {done.returncode}:\n{done.stderr}")
    print(f"scripts/package.sh refuses to guess a maintainer ({len(cases)} cases)")


def build_package(env, out):
    """Built with Debian's DEBFULLNAME and DEBEMAIL in place of ZARVA_MAINTAINER, which
    the package must then name; the build folder is left as it was."""
    maintainer = env["ZARVA_MAINTAINER"]
    name, email = maintainer.rsplit(" <", 1)
    debian_env = {k: v for k, v in env.items() if k != "ZARVA_MAINTAINER"}
    debian_env.update(DEBFULLNAME=name, DEBEMAIL=email.rstrip(">"))
    before = build_folder_state()
    made = run([str(SOURCE / "scripts" / "package.sh"), "--prebuilt", str(BUILD), "--output", str(out)],
               debian_env, 900)
    print(made.stdout, end="")
    after = build_folder_state()
    if after != before:
        changed = sorted(n for n in before.keys() | after.keys() if before.get(n, 0) != after.get(n, 0))
        fail(f"scripts/package.sh --prebuilt changed the build folder: {changed}")
    arch = run(["dpkg", "--print-architecture"], env).stdout.strip()
    deb = out / f"{PACKAGE}_{project_version()}-1_{arch}.deb"
    if not deb.is_file():
        fail(f"scripts/package.sh wrote no {deb.name} in {out}: {sorted(p.name for p in out.iterdir())}")
    named = run(["dpkg-deb", "-f", str(deb), "Maintainer"], env).stdout.strip()
    if named != maintainer:
        fail(f"the package's maintainer is '{named}', DEBFULLNAME and DEBEMAIL say '{maintainer}'")
    print(f"maintainer from DEBFULLNAME and DEBEMAIL: {named}; the build folder is as it was")
    return deb


def package_paths(deb, env):
    """The paths the package holds, as they will be on the system."""
    names = run(["sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -t', "-", str(deb)], env).stdout.splitlines()
    return [pathlib.Path("/" + n.lstrip("./").rstrip("/")) for n in names if n.strip("./")]


def check_lv2(env):
    listed = run(["lv2ls"], env).stdout.split()
    if LV2_URI not in listed:
        fail(f"lv2ls (no LV2_PATH) does not list {LV2_URI}: {listed}")
    info = run(["lv2info", LV2_URI], env).stdout
    if "file:///usr/lib/lv2/Zarva%20Redo.lv2/" not in info:
        fail(f"lv2info finds {LV2_URI} elsewhere than {LV2}:\n{info}")
    print(f"lv2ls and lv2info: {LV2_URI} in {LV2}")


def check_vst3(env, work):
    version = run([RENDER, "--version"], env).stdout
    if f"the system's: {VST3}" not in version:
        fail(f"zarva-render --version does not load the system's bundle:\n{version}")
    output = work / "render.wav"
    run([RENDER, "-o", str(output), "--demo-length", "0.5", "--quiet"], env)
    if not output.is_file() or output.stat().st_size < 1000:
        fail("zarva-render wrote no render through the system's bundle")
    tests = run([str(MODULE_TESTS)], dict(env, ZARVA_VST3_BUNDLE=str(VST3)))
    if f"loaded {VST3}/Contents/" not in tests.stdout:
        fail(f"the module test did not load the bundle from {VST3}:\n{tests.stdout}")
    print(f"zarva-render and the module test: {VST3}", version.splitlines()[-1], sep="\n  ")


def check_manuals(env):
    for page in ("zarva-render", "zarva-redo"):
        where = run(["man", "-w", page], env).stdout.strip()
        if where != f"/usr/share/man/man1/{page}.1.gz":
            fail(f"man -w {page} gives '{where}'")
        warnings = run(["sh", "-c", f'man --warnings -E UTF-8 -l "{where}" > /dev/null'], env).stderr
        if warnings.strip():
            fail(f"{page}(1) renders with warnings:\n{warnings}")
    print("man -w: zarva-render(1) and zarva-redo(1)")


def check_presets(env, work):
    bank = [p["name"] for p in json.loads((SOURCE / "presets" / "bank.json").read_text())["presets"]]
    listing = run([RENDER, "--list-presets"], env).stdout
    if f"Factory presets in {FACTORY}" not in listing:
        fail(f"zarva-render --list-presets does not read {FACTORY}:\n{listing}")
    missing = [name for name in bank if f"\n{name} " not in listing]
    if missing:
        fail(f"zarva-render --list-presets leaves out {missing}:\n{listing}")

    # A user's own preset joins the bank; one with a factory name takes its place, and says so.
    mine = pathlib.Path(env["HOME"]) / ".vst3" / "presets" / "Quintor Lab" / "Zarva Redo"
    mine.mkdir(parents=True)
    factory_file = (FACTORY / "Dark Plate.vstpreset").read_bytes()
    (mine / "My Room.vstpreset").write_bytes(preset_named(factory_file, "My Room"))
    (mine / "Dark Plate.vstpreset").write_bytes(preset_named(factory_file, "Dark Plate"))
    merged = run([RENDER, "--list-presets"], env).stdout
    lines = {line.split("  ")[0]: line for line in merged.splitlines()}
    if "(yours)" not in lines.get("My Room", "") or \
            "(yours, in place of the factory preset of that name)" not in lines.get("Dark Plate", ""):
        fail(f"the merged listing does not mark the user's presets:\n{merged}")
    missing = [name for name in bank if name not in lines]
    if missing:
        fail(f"the user's presets hid {missing} of the factory bank:\n{merged}")
    run([RENDER, "--ir", str(work / "mine.wav"), "--preset", "my-room", "--quiet"], env)
    print(f"zarva-render --list-presets: the {len(bank)} factory presets in {FACTORY}, merged with the user's")


def check_completion(env):
    script = """
source /usr/share/bash-completion/bash_completion
_completion_loader zarva-render
complete -p zarva-render
complete_line() { COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
                  COMPREPLY=(); _zarva_render; printf '%s\\n' "${COMPREPLY[@]}"; }
echo "presets:"; complete_line zarva-render --preset dark
echo "ids:"; complete_line zarva-render --set si
echo "options:"; complete_line zarva-render --list-p
"""
    out = run(["bash", "-c", script], env).stdout
    for wanted in ("-F _zarva_render", "dark-plate", "size=", "--list-presets"):
        if wanted not in out:
            fail(f"bash completion does not offer '{wanted}':\n{out}")
    print("bash completion: options, parameter IDs, preset names")


def check_desktop(env):
    run(["desktop-file-validate", f"/usr/share/applications/{APP_ID}.desktop"], env)
    metainfo = pathlib.Path(f"/usr/share/metainfo/{APP_ID}.metainfo.xml")
    run(["appstreamcli", "validate", "--no-net", str(metainfo)], env)
    releases = ET.parse(metainfo).getroot().findall("releases/release")
    if [r.get("version") for r in releases] != [project_version()] or \
            not re.fullmatch(r"\d{4}-\d\d-\d\d", releases[0].get("date") or ""):
        fail(f"the AppStream file's releases are {[r.attrib for r in releases]}, not this version with a date")
    for size in ICON_SIZES:
        icon = pathlib.Path(f"/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
        header = icon.read_bytes()[:24] if icon.is_file() else b""
        if header[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", header[16:24]) != (size, size):
            fail(f"{icon} is not a {size} x {size} PNG")
    print(f"desktop entry, AppStream metadata, icons at {', '.join(map(str, ICON_SIZES))} px")


def purge(env, paths, existed_before):
    run(["apt-get", "purge", "-y", "-q", PACKAGE], env, timeout=300)
    if package_status() not in ("unknown", "not-installed"):
        fail(f"after apt-get purge, {PACKAGE} is '{package_status()}'")
    left = [str(p) for p in paths if p not in existed_before and (p.exists() or p.is_symlink())]
    if left:
        fail("apt-get purge left the package's files behind:\n" + "\n".join(left))
    print(f"apt-get purge: none of the package's {len(paths)} paths left")


def main():
    if os.geteuid() != 0:
        print("SKIP: installing a package into the system needs root")
        sys.exit(77)
    if package_status() not in ("unknown", "not-installed"):
        fail(f"{PACKAGE} is already installed ({package_status()}): this test installs and purges the package "
             f"itself, so it leaves an installation it did not make alone; remove it first "
             f"(apt-get purge {PACKAGE}) or run the test elsewhere")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit("stopped by SIGHUP"))
    with tempfile.TemporaryDirectory(prefix="zarva-package-") as folder:
        work = pathlib.Path(folder)
        home = work / "home"
        home.mkdir()
        env = {k: v for k, v in os.environ.items() if not k.startswith("LV2_") and k != "VST3_PATH"}
        env.update(HOME=str(home), DEBIAN_FRONTEND="noninteractive", DISPLAY=":65535", LC_ALL="C.UTF-8")

        check_maintainer_refusals(env)
        deb = build_package(env, work / "out")
        paths = package_paths(deb, env)
        existed_before = {p for p in paths if p.exists()}
        try:
            run(["apt-get", "install", "-y", "-q", f"./{deb.name}"], env, cwd=deb.parent, timeout=600)
            print(f"apt-get install ./{deb.name}: installed")
            check_lv2(env)
            check_vst3(env, work)
            check_manuals(env)
            check_presets(env, work)
            check_completion(env)
            check_desktop(env)
        finally:
            purge(env, paths, existed_before)
    print("package: built, lintian without errors, installed, found in the system's folders, purged")


if __name__ == "__main__":
    main()
