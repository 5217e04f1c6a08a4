#!/bin/sh
# Builds everything and runs every test layer (native, script, end-to-end) through ctest, JOBS at a
# time for both (default: one per core).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tools/jobs.sh"
sh "$here/tools/build.sh"
cd "$here/build"
exec ctest --output-on-failure -j "$jobs" "$@"
