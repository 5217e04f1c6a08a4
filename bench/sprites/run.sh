#!/bin/sh
# Sprite benchmark: builds the engine and the bare SDL renderer program, installs LÖVE 11.4 (the
# peer engine), then runs the engine's three sprite variants, the bare floor and LÖVE's two forms
# for N = 1,000 to 40,000 in interleaved rounds under SDL's offscreen driver, prints the tables
# with start-up and hot reload figures and writes a CSV (see bench/sprites/README.md).
#   bench/sprites/run.sh [--rounds 3] [--max-rounds 8] [--frames 120] [--sizes 1000,5000] [--programs bare,hash] ...
# VELMOR_BUILD_DIR picks another build directory than build/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="${VELMOR_BUILD_DIR:-$root/build}"

sh "$root/tools/setup.sh"
# LÖVE is this benchmark's own package, not one the build needs.
if ! dpkg-query -W -f='${Status}' love 2>/dev/null | grep -q "install ok installed"; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends love
fi
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target velmorandi velmor_bare_sdl
exec python3 "$here/bench.py" --build "$build" "$@"
