#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""The per-user installation: scripts/run.sh --prebuilt installs this build into a
HOME of its own, where the render tool is on the PATH with its manual page and bash
completion and calls the bank run.sh installed the factory presets, as the app's
menu does; scripts/run.sh --uninstall then leaves no file behind.

usage: check_user_install.py SOURCE_DIR BUILD_DIR"""
import os
import pathlib
import shutil
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "common"))
from hosting import fail, run_checked  # noqa: E402

SOURCE, BUILD = (pathlib.Path(p) for p in sys.argv[1:3])
SUBFOLDER = "Quintor Lab/Zarva Redo"


def run(args, env):
    return run_checked(args, env, timeout=600).stdout


def check_installed(home, env):
    tool = shutil.which("zarva-render", path=env["PATH"])
    if tool != str(home / ".local" / "bin" / "zarva-render"):
        fail(f"zarva-render on the PATH is {tool}, not the user's copy")
    version = run([tool, "--version"], env)
    if f"your copy: {home}/.vst3/" not in version:
        fail(f"the installed zarva-render does not load the user's bundle:\n{version}")

    page = run(["man", "-w", "zarva-render"], env).strip()
    if page != str(home / ".local" / "share" / "man" / "man1" / "zarva-render.1"):
        fail(f"man -w zarva-render gives '{page}'")
    completion = run(["bash", "-c", "source /usr/share/bash-completion/bash_completion; "
                                    "_completion_loader zarva-render; complete -p zarva-render"], env)
    if "-F _zarva_render" not in completion:
        fail(f"bash completion does not load the user's completion for zarva-render: {completion}")

    listing = run([tool, "--list-presets"], env)
    presets = home / ".vst3" / "presets" / SUBFOLDER
    if not listing.startswith(f"Factory presets in {presets}\nYour presets in {presets}\n"):
        fail(f"the installed tool does not call the bank run.sh installed the factory presets:\n{listing}")
    if "(yours" in listing:
        fail(f"the installed tool marks factory presets as the user's:\n{listing}")
    print(f"zarva-render on the PATH, man -w, completion, --list-presets: {presets}")


def main():
    shared = [pathlib.Path(p) / "vst3" / "presets" / SUBFOLDER for p in ("/usr/share", "/usr/local/share")]
    if any(p.is_dir() and any(p.iterdir()) for p in shared):
        print(f"SKIP: a shared factory bank is installed ({[str(p) for p in shared if p.is_dir()]})")
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="zarva-user-install-") as folder:
        home = pathlib.Path(folder) / "home"
        home.mkdir()
        env = {k: v for k, v in os.environ.items() if k not in ("MANPATH", "XDG_DATA_HOME", "BASH_COMPLETION_USER_DIR")}
        env.update(HOME=str(home), DISPLAY=":65535", LC_ALL="C.UTF-8",
                   PATH=f"{home}/.local/bin:/usr/local/bin:/usr/bin:/bin")
        run([str(SOURCE / "scripts" / "run.sh"), "--prebuilt", str(BUILD)], env)
        check_installed(home, env)
        run([str(SOURCE / "scripts" / "run.sh"), "--uninstall"], env)
        left = sorted(str(p.relative_to(home)) for p in home.rglob("*") if not p.is_dir())
        if left:
            fail(f"scripts/run.sh --uninstall left files behind: {left}")
    print("user install: run.sh installs the app, the render tool, its manual page and completion; "
          "--uninstall removes them")


if __name__ == "__main__":
    main()
