#!/usr/bin/env python3
"""Instruction profile of an empty tick: what the framework costs per simulation step.

Wall-clock figures on a shared machine move with the load; instruction counts do not. This runs
build/bench/velmor_tick_bench (the engine headless on a game whose tick is empty, a tick every step)
under valgrind's callgrind (Debian package `valgrind`), counting only inside the measured steps, and
prints instructions per step and per tick phase (the runtime's __sdl_tick__), and the functions that
take the most of it, inclusive and self. Several --build directories are profiled one after another
and compared (for example the build of an older commit against the current one).
  bench/tick/profile.py [--build build] [--build other_build ...] [--steps 300] [--top 16]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TICK = "script_host_tick"
# Calls that wrap the whole step or the whole tick: listing them inclusive says nothing.
WRAPPERS = re.compile(r"measured_steps|simulation_step|mrb_funcall|script_protect|mrb_protect_error|script_call"
                      r"|call_body|mrb_vm_run|mrb_vm_exec|__libc_start|below main|:main$|0x0000")


def annotate(out, *flags):
    return subprocess.run(["callgrind_annotate", *flags, out], capture_output=True, text=True).stdout


def rows(out, inclusive):
    """(Ir, function) pairs of one profile, largest first; one function listed once."""
    found, seen = [], set()
    for line in annotate(out, "--auto=no", f"--inclusive={'yes' if inclusive else 'no'}").splitlines():
        m = re.match(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        name = re.sub(r"\s*\[[^\]]*\]\s*$", "", m.group(2)).replace(ROOT + os.sep, "")
        name = re.sub(r"^\S*/", "", name) if name.startswith(".") else name
        if name not in seen:
            seen.add(name)
            found.append((int(m.group(1).replace(",", "")), name))
    return found


def profile(build, steps, work, tag):
    exe = os.path.join(build, "bench", "velmor_tick_bench")
    if not os.path.exists(exe):
        sys.exit(f"profile: {exe} missing; build the target velmor_tick_bench first")
    out = os.path.join(work, f"callgrind.tick.{tag}")
    log = os.path.join(work, f"tick.{tag}.log")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--collect-atstart=no",
           "--toggle-collect=measured_steps*", exe, str(steps)]
    with open(log, "w") as f:
        status = subprocess.run(cmd, env=env, stdout=f, stderr=subprocess.STDOUT).returncode
    if status != 0:
        sys.exit(f"profile: {' '.join(cmd)} exited with {status}; see {log}")
    inclusive = rows(out, True)
    total = next((ir for ir, name in inclusive if "measured_steps" in name), None)
    tick = next((ir for ir, name in inclusive if TICK in name), 0)
    if total is None:
        sys.exit(f"profile: measured_steps not found in {out}")
    return out, total, tick, inclusive, rows(out, False)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", help="build directory (repeatable; default build/)")
    ap.add_argument("--steps", type=int, default=300, help="measured steps (default 300)")
    ap.add_argument("--top", type=int, default=16, help="functions listed (default 16)")
    args = ap.parse_args()
    for tool in ("valgrind", "callgrind_annotate"):
        if not shutil.which(tool):
            sys.exit(f"profile: {tool} not found; install the Debian package: apt-get install valgrind")
    builds = [os.path.abspath(b) for b in (args.build or [os.path.join(ROOT, "build")])]
    work = os.path.join(builds[-1], "bench_tick")
    os.makedirs(work, exist_ok=True)
    results = []
    for i, build in enumerate(builds):
        results.append((build,) + profile(build, args.steps, work, i))
    print(f"Empty tick, instructions per simulation step over {args.steps} steps (callgrind):")
    print(f"  {'build':<40} {'step':>12} {'tick phase':>12}")
    for build, _, total, tick, _, _ in results:
        print(f"  {build[-40:]:<40} {total / args.steps:12,.0f} {tick / args.steps:12,.0f}")
    build, out, total, tick, inclusive, self_rows = results[-1]
    for title, table in (("inclusive", inclusive), ("self", self_rows)):
        print(f"\n{build}: {title}, instructions per step (share of the step):")
        listed = [(ir, name) for ir, name in table
                  if "measured_steps" not in name and not (title == "inclusive" and WRAPPERS.search(name))][:args.top]
        for ir, name in listed:
            print(f"  {ir / args.steps:12,.0f}  {100.0 * ir / total:5.1f}%  {name}")
    print("\nprofiles: " + ", ".join(r[1] for r in results) + " (callgrind_annotate FILE)")


if __name__ == "__main__":
    main()
