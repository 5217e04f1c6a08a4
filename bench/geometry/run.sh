#!/bin/sh
# Rect benchmark: builds the engine and the plain C++ loop, then runs the same rect workloads in the
# engine, in pygame (Debian's python3-pygame, a peer for comparison) and in plain C++, and prints
# one table with matching hit counts (see bench/geometry/README.md).
# VELMOR_BUILD_DIR picks another build directory than build/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="${VELMOR_BUILD_DIR:-$root/build}"

sh "$root/tools/setup.sh"
if ! /usr/bin/python3 -c "import pygame" 2>/dev/null; then
    apt-get install -y -qq --no-install-recommends python3-pygame
fi
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target velmorandi velmor_rect_bench_plain
exec python3 "$here/bench.py" --build "$build" "$@"
