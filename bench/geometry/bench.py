#!/usr/bin/env python3
"""Rect benchmark driver (run.sh builds first, then runs this).

Writes one set of random integer rects (x and y even, w and h odd, so no two edges ever touch and
strict and closed overlap tests agree), runs the same workloads in the engine, in pygame and in a
plain C++ loop, checks that the hit counts match, and prints one table (best of 3 per workload).
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORKLOADS = [
    ("pairs1e6", "1e6 intersect_rect? / colliderect"),
    ("one_vs_10k", "100 queries x 10,000 rects"),
    ("all_pairs_1000", "all pairs, 1,000 rects"),
    ("all_pairs_5000", "all pairs, 5,000 rects"),
    ("all_pairs_20000", "all pairs, 20,000 rects"),
]


def lcg(seed):
    state = seed
    while True:
        state = (state * 1103515245 + 12345) % 2147483648
        yield state


def write_rects(path, count, seed, world):
    rnd = lcg(seed)
    with open(path, "w") as f:
        for _ in range(count):
            x = 2 * (next(rnd) % (world // 2))
            y = 2 * (next(rnd) % (world // 2))
            w = 2 * (next(rnd) % 20) + 1
            h = 2 * (next(rnd) % 20) + 1
            f.write("%d %d %d %d\n" % (x, y, w, h))


def parse(text):
    out = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3:
            out[parts[0]] = (float(parts[1]), int(parts[2]))
    return out


def run_engine(build, work, timeout):
    game = os.path.join(work, "game")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    log = os.path.join(work, "engine.log")
    with open(log, "w") as f:
        subprocess.run([os.path.join(build, "velmorandi"), game], cwd=work, env=env, stdout=f,
                       stderr=subprocess.STDOUT, timeout=timeout, check=False)
    results = os.path.join(game, "data", "engine_results.txt")
    if not os.path.exists(results):
        sys.exit("engine wrote no results; see %s" % log)
    with open(results) as f:
        return parse(f.read())


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--work", default=None, help="scratch directory (default BUILD/bench_geometry)")
    ap.add_argument("--python", default="/usr/bin/python3", help="the Python that has Debian's pygame")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    work = args.work or os.path.join(args.build, "bench_geometry")
    shutil.rmtree(work, ignore_errors=True)
    game = os.path.join(work, "game")
    shutil.copytree(os.path.join(HERE, "game"), game)
    shutil.copyfile(os.path.join(ROOT, "mygame", "font.ttf"), os.path.join(game, "font.ttf"))
    data = os.path.join(game, "data")
    os.makedirs(data, exist_ok=True)
    write_rects(os.path.join(data, "rects.txt"), 20000, 7, 4000)
    write_rects(os.path.join(data, "queries.txt"), 100, 99, 4000)
    write_rects(os.path.join(data, "pairs.txt"), 1000, 3, 200)

    t0 = time.monotonic()
    engine = run_engine(args.build, work, 1800)
    pygame = parse(subprocess.run([args.python, os.path.join(HERE, "pygame_rects.py"), data], check=True,
                                  capture_output=True, text=True).stdout)
    plain = parse(subprocess.run([os.path.join(args.build, "bench", "velmor_rect_bench_plain"), data], check=True,
                                 capture_output=True, text=True).stdout)

    print("Rect benchmark (best of 3; ms; hits = intersecting (ordered) pairs found)")
    print("%-36s %11s %11s %11s %10s %9s" % ("workload", "engine", "pygame", "plain C++", "hits", "x pygame"))
    mismatches = 0
    for key, label in WORKLOADS:
        e, p, c = engine.get(key), pygame.get(key), plain.get(key)
        hits = {v[1] for v in (e, p, c) if v}
        same = len(hits) == 1 and None not in (e, p, c)
        mismatches += 0 if same else 1
        print("%-36s %11.3f %11.3f %11.3f %10s %9.2f%s" % (
            label, e[0] * 1e3, p[0] * 1e3, c[0] * 1e3, "/".join(str(h) for h in sorted(hits)),
            e[0] / p[0] if p[0] > 0 else float("nan"), "" if same else "  HIT COUNTS DIFFER"))
    loop = engine.get("pairs1e6_loop")
    if loop:
        print("%-36s %11.3f %11s %11s %10s" % ("engine: that loop without the call", loop[0] * 1e3, "-", "-", "-"))
    for n in (1000, 5000, 20000):
        fc = engine.get("find_collisions_%d" % n)
        if fc:
            print("%-36s %11.3f %11s %11s %10d" % ("engine find_collisions, %d rects" % n, fc[0] * 1e3, "-", "-", fc[1]))
    print("(%.1f s in all)" % (time.monotonic() - t0))
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
