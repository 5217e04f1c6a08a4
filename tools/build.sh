#!/bin/sh
# Configures (once) and builds into build/, with JOBS compile jobs at once (default: one per core):
# everything (the engine, its tests and benchmarks), or only the targets named as arguments
# (`sh tools/build.sh velmorandi`: the engine with its guide pages and packaging tool).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
sh "$here/tools/setup.sh"
if [ ! -f "$here/build/build.ninja" ]; then
    cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
. "$here/tools/jobs.sh"
if [ $# -gt 0 ]; then
    cmake --build "$here/build" -j "$jobs" --target "$@"
else
    cmake --build "$here/build" -j "$jobs"
fi
