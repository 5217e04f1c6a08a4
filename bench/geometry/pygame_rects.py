"""Rect benchmark, pygame side: the same workloads with Rect.colliderect and Rect.collidelistall.
Usage: python3 pygame_rects.py DATA_DIR (prints one line per workload: name seconds hits)."""
import os
import sys
import time

os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
import pygame  # noqa: E402

ROUNDS = 3


def read_rects(path):
    with open(path) as f:
        return [pygame.Rect(*map(int, line.split())) for line in f if line.strip()]


def best_of(work):
    best, hits = None, None
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        hits = work()
        elapsed = time.perf_counter() - t0
        best = elapsed if best is None or elapsed < best else best
    return best, hits


def main():
    data = sys.argv[1]
    rects = read_rects(os.path.join(data, "rects.txt"))
    queries = read_rects(os.path.join(data, "queries.txt"))
    small = read_rects(os.path.join(data, "pairs.txt"))

    def pairs():
        count = 0
        for i in range(1_000_000):
            if small[i % 1000].colliderect(small[(i * 7 + 3) % 1000]):
                count += 1
        return count

    print("pairs1e6 %.6f %d" % best_of(pairs))
    ten_k = rects[:10000]
    print("one_vs_10k %.6f %d" % best_of(lambda: sum(len(q.collidelistall(ten_k)) for q in queries)))
    for n in (1000, 5000, 20000):
        lst = rects[:n]
        # collidelistall includes the rect itself (every rect here has a size), so one is taken off.
        print("all_pairs_%d %.6f %d" % ((n,) + best_of(lambda: sum(len(r.collidelistall(lst)) - 1 for r in lst))))


if __name__ == "__main__":
    main()
