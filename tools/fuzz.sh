#!/bin/sh
# Builds every libFuzzer target (tests/fuzz/fuzz_*.cpp) with ASan and UBSan into build-fuzz/ and runs
# each for SECONDS (default 60); with target names after SECONDS (fuzz_literal ...), only those.
# Corpora grow in build-fuzz/corpus/<target>/ (seeded from tests/fuzz/corpus/<target>/ when
# present); a crash leaves its input in build-fuzz/artifacts/.
# Prints per target the runs, the coverage libFuzzer counts (cov) and the corpus size at the end, and
# for a target that drives framework Ruby the branches reached in each file it loads with probes;
# exits 1 when any target found a crash or a sanitizer report.
#
# Most targets drive the engine's own readers. These mostly exercise a system library, whose own
# fuzzing is done upstream; what they reach of ours is the glue around it (size bounds, format
# probing, sample and pixel conversions, the walk of what the library answers). The libraries are
# the system's builds, not instrumented, so cov counts the glue's edges only and stays small:
#   fuzz_image        PNG and other images: stb_image and LodePNG
#   fuzz_audio_decode WAV, Ogg Vorbis, MP3: SDL's WAV reader, stb_vorbis, mpg123
#   fuzz_xml          XML: expat
#   fuzz_json         JSON: cJSON
#   fuzz_zlib         zlib streams: the system's zlib (our capped, growing decompression loop around it)
#
# Usage: tools/fuzz.sh [SECONDS [TARGET...]]    tools/fuzz.sh -h prints this text.
set -eu
case "${1:-}" in
    -h | --help) sed -n '2,/^set -eu/{/^set -eu/d;s/^# \{0,1\}//;p;}' "$0"; exit 0 ;;
esac
seconds=${1:-60}
[ $# -gt 0 ] && shift
only="$*"
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/build-fuzz"
sh "$here/tools/setup.sh"
if [ ! -f "$out/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_FUZZ=ON >/dev/null
fi
. "$here/tools/jobs.sh"
if [ -n "$only" ]; then
    cmake --build "$out" --target $only -j "$jobs"
else
    cmake --build "$out" --target fuzz_targets -j "$jobs"
fi

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
mkdir -p "$out/artifacts" "$out/logs"
failed=""
for src in "$here"/tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    if [ -n "$only" ]; then
        case " $only " in *" $name "*) ;; *) continue ;; esac
    fi
    corpus="$out/corpus/$name"
    mkdir -p "$corpus"
    seeds=""
    [ -d "$here/tests/fuzz/corpus/$name" ] && seeds="$here/tests/fuzz/corpus/$name"
    # Real files give the structured readers a start: the sample game's font, a PNG the tests use.
    if [ -z "$(ls -A "$corpus")" ]; then
        case "$name" in
            # A few glyphs of the sample font with its kerning (2 KB) mutate far faster than the
            # whole font; the whole font when fontTools (python3-fonttools) is missing.
            fuzz_font) /usr/bin/python3 -m fontTools.subset "$here/mygame/font.ttf" --text="AVag1 ?" \
                           --layout-features=kern --no-hinting --output-file="$corpus/seed.ttf" 2>/dev/null ||
                       cp "$here/mygame/font.ttf" "$corpus/seed.ttf" ;;
            fuzz_image) python3 -c "import sys, zlib, struct
def chunk(k, d): return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d) & 0xffffffff)
raw = b''.join(b'\\x00' + bytes([x * 30, y * 30, 90, 255]) * 1 for y in range(4) for x in range(1))
sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 4, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))" >"$corpus/seed.png" ;;
        esac
    fi
    # Compact (CFF) outlines: plain, in subroutines, and CID-keyed (made with fontTools, as above).
    if [ "$name" = fuzz_font ] && [ ! -f "$corpus/cff.otf" ]; then
        /usr/bin/python3 "$here/tests/render/make_cff_fonts.py" "$here/mygame/font.ttf" "$corpus" --valid-only 2>/dev/null || true
    fi
    log="$out/logs/$name.log"
    if "$out/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 -timeout=30 \
        -artifact_prefix="$out/artifacts/$name-" "$corpus" $seeds >"$log" 2>&1; then
        status=ok
    else
        status=FAILED
        failed="$failed $name"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    last=$(grep -a '^#[0-9]' "$log" | grep -a ' cov: ' | tail -n 1)
    cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    corpus=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p')
    echo "$name: $status, ${runs:-?} runs in ${seconds}s, cov ${cov:-?}, corpus ${corpus:-?} (log: $log)"
    grep -a '^ruby branches: ' "$log" | sed 's/^/  /' || true
done
if [ -n "$failed" ]; then
    echo "fuzz: failures in:$failed"
    exit 1
fi
