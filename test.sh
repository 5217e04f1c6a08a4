#!/bin/sh
# Builds everything and runs every test layer (native, script, end-to-end) through ctest.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/tools/build.sh"
cd "$here/build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
