#!/bin/sh
# Builds the engine and starts it on the sample game (or the game directory given as first argument).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/tools/build.sh"
cd "$here/build"
if [ $# -eq 0 ]; then set -- "$here/mygame"; fi
exec ./velmorandi "$@"
