#!/bin/sh
# Builds the engine and starts it on the sample game (or the game directory given as first argument,
# absolute or relative to the directory run.sh is called from), passing the remaining switches on.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then set -- "$here/mygame"; fi
case "$1" in
    /* | -*) ;;
    *)
        # The engine runs from build/: a relative game path is made absolute before leaving here.
        game=$(pwd)/$1
        shift
        set -- "$game" "$@"
        ;;
esac
sh "$here/tools/build.sh"
cd "$here/build"
exec ./velmorandi "$@"
