#!/bin/sh
# Sprite benchmark: builds the engine and the bare SDL renderer program, then runs the engine's
# three sprite variants and the bare floor for N = 1,000 to 40,000 in interleaved rounds under
# SDL's offscreen driver, prints one table and writes a CSV (see bench/sprites/README.md).
#   bench/sprites/run.sh [--rounds 4] [--frames 120] [--sizes 1000,5000] [--programs bare,hash] ...
# VELMOR_BUILD_DIR picks another build directory than build/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="${VELMOR_BUILD_DIR:-$root/build}"

sh "$root/tools/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target velmorandi velmor_bare_sdl
exec python3 "$here/bench.py" --build "$build" "$@"
