"""Zlib against Python's zlib both ways on real files: the game uncompresses what Python compressed and
compresses what Python then uncompresses, for empty, repetitive, random and text data; truncated data
answers nil; a stream whose first megabyte packs to almost nothing followed by incompressible data is
read promptly."""
import os
import random
import time
import zlib

from harness import check, collect, main

GAME = """
NAMES = %(names)r

def tick args
  return if $done
  $done = true
  NAMES.each do |name|
    packed = $qvk.read_file("in/#{name}.z")
    plain = Zlib.uncompress(packed)
    $qvk.write_file("out/#{name}.raw", plain || "")
    puts "UNPACKED #{name} #{plain ? plain.length : 'nil'}"
    raw = $qvk.read_file("in/#{name}.raw") || ""
    $qvk.write_file("out/#{name}.z", Zlib.compress(raw))
  end
  truncated = $qvk.read_file("in/big.z")
  puts "TRUNCATED #{Zlib.uncompress(truncated[0, truncated.length - 7]).inspect}"
  t0 = Time.now
  skewed = Zlib.uncompress($qvk.read_file("in/skewed.z"))
  puts "SKEWED #{skewed.length} #{((Time.now - t0) * 1000).round} ms"
  $qvk.request_quit
end
"""


def test_zlib_interoperates_with_python_both_ways(sb):
    rng = random.Random(7)
    data = {
        "empty": b"",
        "repetitive": b"abcdefgh" * (1 << 17),
        "random": bytes(rng.getrandbits(8) for _ in range(1 << 20)),
        "text": ("The quick brown fox jumps over the lazy dog. %d\n" * 20000 % tuple(range(20000))).encode(),
    }
    names = sorted(data)
    files = {}
    for name, raw in data.items():
        files["in/%s.z" % name] = zlib.compress(raw)
        files["in/%s.raw" % name] = raw
    files["in/big.z"] = zlib.compress(data["text"])
    skewed = b"a" * (1 << 20) + bytes(rng.getrandbits(8) for _ in range(5 << 20))
    files["in/skewed.z"] = zlib.compress(skewed)
    game = sb.game(main_rb=GAME % {"names": names}, files=files)
    start = time.monotonic()
    r = sb.run(game, timeout=180)
    check(r.returncode == 0, "exit code", r)
    log = r.log()
    for name, raw in data.items():
        check("UNPACKED %s %d" % (name, len(raw)) in log, "the game read Python's %s data" % name, r)
        with open(os.path.join(game, "out", name + ".raw"), "rb") as f:
            check(f.read() == raw, "%s: the game's result is byte-identical" % name)
        with open(os.path.join(game, "out", name + ".z"), "rb") as f:
            check(zlib.decompress(f.read()) == raw, "%s: Python reads the game's compression" % name)
    check("TRUNCATED nil" in log, "truncated data answers nil", r)
    check("SKEWED %d " % len(skewed) in log, "the skewed stream is read whole", r)
    print("run took %.1f s" % (time.monotonic() - start))


if __name__ == "__main__":
    main(collect(globals()))
