#!/usr/bin/env python3
"""Instruction counts of encoding sprites, Hash against attr_sprite objects.

Wall-clock encode times on a shared machine move with the load; instruction counts do not. This
runs build/bench/velmor_encode_bench once per sprite kind under valgrind's callgrind (Debian package
`valgrind`), counting only inside the encodings of the outputs (encode_outputs_once), and prints
instructions per sprite for each kind and their ratio.
  bench/encode_profile.py [--build build] [--n 2000]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROUNDS = 20  # encodings per kind in velmor_encode_bench


def instructions(build, n, kind, work):
    out = os.path.join(work, f"callgrind.encode.{kind}")
    log = os.path.join(work, f"encode.{kind}.log")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--collect-atstart=no",
           "--toggle-collect=encode_outputs_once*", os.path.join(build, "bench", "velmor_encode_bench"), str(n), kind]
    with open(log, "w") as f:
        if subprocess.run(cmd, env=env, stdout=f, stderr=subprocess.STDOUT).returncode != 0:
            sys.exit(f"encode_profile: {' '.join(cmd)} failed; see {log}")
    with open(out) as f:
        m = re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M)
    if not m:
        sys.exit(f"encode_profile: no totals in {out}")
    return int(m.group(1)) / (n * ROUNDS)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--n", type=int, default=2000)
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("encode_profile: valgrind not found; install the Debian package: apt-get install valgrind")
    build = os.path.abspath(args.build)
    work = os.path.join(build, "bench_encode")
    os.makedirs(work, exist_ok=True)
    hashes = instructions(build, args.n, "hashes", work)
    objects = instructions(build, args.n, "objects", work)
    print(f"encode, {args.n} sprites, instructions per sprite (callgrind, {build}):")
    print(f"  Hash sprites          {hashes:8.0f}")
    print(f"  attr_sprite objects   {objects:8.0f}")
    print(f"  attr_sprite / Hash    {objects / hashes:8.2f}")


if __name__ == "__main__":
    main()
