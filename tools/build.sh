#!/bin/sh
# Configures (once) and builds the engine, its tests and the sample game's needs into build/, with
# JOBS compile jobs at once (default: one per core).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
sh "$here/tools/setup.sh"
if [ ! -f "$here/build/build.ninja" ]; then
    cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
. "$here/tools/jobs.sh"
cmake --build "$here/build" -j "$jobs"
