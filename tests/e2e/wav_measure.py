"""Measurements on the WAV file that OpenAL Soft's wave output writes: sounding segments, their
frequency by zero crossings and their RMS. Reads 16-bit PCM and 32-bit float, plain or extensible,
and a data chunk whose size was never patched (an engine that did not close the device)."""
import array
import math
import struct


def read_wav(path):
    """(rate, mono samples as floats in -1..1): the channels averaged."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s: not a WAV file" % path)
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        kind, size = struct.unpack("<4sI", data[pos:pos + 8])
        body_start = pos + 8
        if kind == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", data[body_start:body_start + 8])
            bits = struct.unpack("<H", data[body_start + 14:body_start + 16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", data[body_start + 24:body_start + 26])[0]
            fmt = (tag, channels, rate, bits)
        elif kind == b"data":
            end = len(data) if size == 0 or body_start + size > len(data) else body_start + size
            raw = data[body_start:end]
            tag, channels, rate, bits = fmt
            if tag == 3 and bits == 32:
                values = array.array("f")
                values.frombytes(raw[:len(raw) - len(raw) % 4])
            elif tag == 1 and bits == 16:
                values = array.array("h")
                values.frombytes(raw[:len(raw) - len(raw) % 2])
                values = array.array("f", (v / 32768.0 for v in values))
            else:
                raise ValueError("%s: unsupported sample format %r" % (path, fmt))
            if channels == 1:
                samples = values
            else:
                frames = len(values) // channels
                samples = array.array("f", (sum(values[i * channels:(i + 1) * channels]) / channels
                                            for i in range(frames)))
            return rate, samples
        pos = body_start + size + (size & 1)
    raise ValueError("%s: no data chunk" % path)


def segments(rate, samples, threshold=0.01, min_gap=0.02):
    """[(start_s, end_s)] of sound: runs of 1 ms windows whose peak passes threshold, runs closer
    than min_gap joined."""
    win = max(1, rate // 1000)
    active = []
    for i in range(0, len(samples), win):
        block = samples[i:i + win]
        active.append(max(abs(v) for v in block) > threshold)
    found = []
    start = None
    for i, on in enumerate(active + [False]):
        if on and start is None:
            start = i
        elif not on and start is not None:
            found.append([start * win / rate, i * win / rate])
            start = None
    joined = []
    for seg in found:
        if joined and seg[0] - joined[-1][1] < min_gap:
            joined[-1][1] = seg[1]
        else:
            joined.append(seg)
    return [tuple(s) for s in joined]


def unbroken(rate, samples, start, end, shortest=2):
    """[(start_s, end_s)] of the stretches between start and end (seconds) that hold no run of
    `shortest` or more exact zeros. A source that ran dry for a moment leaves such a run inside what
    segments() joins into one sound; a tone never gives two zero samples in a row."""
    a, b = max(0, int(start * rate)), min(len(samples), int(end * rate))
    found, begin, zeros = [], None, 0
    for i in range(a, b):
        if samples[i] == 0.0:
            zeros += 1
            continue
        if begin is None or zeros >= shortest:
            if begin is not None:
                found.append((begin / rate, (i - zeros) / rate))
            begin = i
        zeros = 0
    if begin is not None:
        found.append((begin / rate, (b - zeros if zeros >= shortest else b) / rate))
    return found


def frequency(rate, samples, start, end):
    """Frequency in Hz between start and end (seconds) from rising zero crossings, interpolated."""
    a, b = int(start * rate), int(end * rate)
    crossings = []
    for i in range(max(a, 1), b):
        p, q = samples[i - 1], samples[i]
        if p < 0.0 <= q:
            crossings.append(i - 1 + (-p) / (q - p))
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def rms(rate, samples, start, end):
    a, b = int(start * rate), int(end * rate)
    if b <= a:
        return 0.0
    return math.sqrt(sum(v * v for v in samples[a:b]) / (b - a))
