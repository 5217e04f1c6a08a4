#!/bin/sh
# Builds the engine and the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-san/ and runs it. Any sanitizer report fails the test that triggered it.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/build-san"
sh "$here/tools/setup.sh"
if [ ! -f "$out/build.ninja" ]; then
    cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_SANITIZE=ON >/dev/null
fi
. "$here/tools/jobs.sh"
cmake --build "$out" -j "$jobs"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Leaks are checked; the platform libraries' own one-time allocations are suppressed.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:verify_asan_link_order=0"
export LSAN_OPTIONS="suppressions=$here/tools/lsan-suppressions.txt:print_suppressions=0"
# The Mesa GL driver is loaded with dlopen when a renderer is made and unloaded when SDL lets go
# of it. Once unmapped, the blocks its globals still pointed to look leaked and their stacks name
# no module, so no suppression can match them. Loading the driver up front keeps it mapped until
# exit: its blocks stay reachable and nothing is reported. (Only the driver is preloaded, not the
# sanitizer runtime, so the shells and Python the tests start stay uninstrumented; the runtime
# linked into our executables then is not first in the list, which is fine for ASan here.)
preload=""
for lib in /usr/lib/x86_64-linux-gnu/libEGL_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so; do
    if [ -e "$lib" ]; then preload="$preload${preload:+:}$lib"; fi
done
export LD_PRELOAD="$preload"
cd "$out" && ctest -j "${JOBS:-4}" --output-on-failure "$@"
