#!/usr/bin/env python3
"""Checks the song Ardour exported against what the DAW check asked for.

usage: check_audio.py EXPORT.wav REFERENCE.wav

The song (export.lua, orvane_chord.lua): an A minor chord held from 0.5 s to 3.5 s with Cutoff at
the preset's 1300 Hz, and again from 4.5 s to 8.5 s with Cutoff automated to 250 Hz, then to
8 kHz from 6.1 s. REFERENCE is orvane-render playing the first chord with the same preset
(write_score writes its MIDI file).

Plain Python, no third-party modules: the machine that runs the check only needs Ardour."""

import cmath
import math
import struct
import sys

RATE = 48000


def write_score(path):
    """A format 0 MIDI file, 480 ticks per quarter at 120 bpm (1 s = 960 ticks): the first
    chord of the song, A3 C4 E4 at velocity 100 from 0.5 s to 3.5 s."""
    events = []  # (tick, status, note, velocity)
    for note in (57, 60, 64):
        events.append((480, 0x90, note, 100))
        events.append((3360, 0x80, note, 0))
    events.sort(key=lambda e: (e[0], e[1]))

    def varlen(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, (n & 0x7F) | 0x80)
            n >>= 7
        return bytes(out)

    track = b""
    now = 0
    for tick, status, note, velocity in events:
        track += varlen(tick - now) + bytes([status, note, velocity])
        now = tick
    track += varlen(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def read_wav(path):
    """Stereo samples of a 32-bit float or 16/24-bit PCM WAVE file, as two lists."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAVE file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise SystemExit(f"{path}: no format or no samples")
    code, channels, rate, _, _, bits = fmt
    if code == 0xFFFE:
        code = 3 if bits == 32 and b"\x03\x00\x00\x00\x00\x00\x10\x00" in data[:200] else 1
    if rate != RATE or channels != 2:
        raise SystemExit(f"{path}: {channels} channels at {rate} Hz, expected stereo at {RATE}")
    if code == 3 and bits == 32:
        values = struct.unpack(f"<{len(samples) // 4}f", samples[: len(samples) // 4 * 4])
    elif code == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack(f"<{len(samples) // 2}h", samples[: len(samples) // 2 * 2])]
    elif code == 1 and bits == 24:
        values = [int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, len(samples) - 2, 3)]
    else:
        raise SystemExit(f"{path}: unsupported sample format {code}/{bits}")
    return list(values[0::2]), list(values[1::2])


def rms_db(channels, start, end):
    a, b = int(start * RATE), int(end * RATE)
    total = sum(x * x for ch in channels for x in ch[a:b])
    count = sum(len(ch[a:b]) for ch in channels)
    return 10.0 * math.log10(max(total / max(count, 1), 1e-30))


def fft(x):
    n = len(x)
    if n == 1:
        return x
    even, odd = fft(x[0::2]), fft(x[1::2])
    twiddled = [cmath.exp(-2j * math.pi * k / n) * odd[k] for k in range(n // 2)]
    return [even[k] + twiddled[k] for k in range(n // 2)] + [even[k] - twiddled[k] for k in range(n // 2)]


def high_band_db(channels, start, end, edge_hz=2000.0, size=4096):
    """Share of the energy above edge_hz, in dB, averaged over Hann windows in [start, end)."""
    mono = [(l + r) * 0.5 for l, r in zip(*channels)]
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / size) for i in range(size)]
    edge = int(edge_hz * size / RATE)
    high = total = 0.0
    pos = int(start * RATE)
    while pos + size <= int(end * RATE):
        spectrum = fft([mono[pos + i] * window[i] for i in range(size)])
        power = [abs(c) ** 2 for c in spectrum[: size // 2]]
        high += sum(power[edge:])
        total += sum(power[1:])
        pos += size
    return 10.0 * math.log10(max(high, 1e-30) / max(total, 1e-30))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--score":
        write_score(sys.argv[2])
        return 0
    if len(sys.argv) != 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2

    song = read_wav(sys.argv[1])
    reference = read_wav(sys.argv[2])
    failures = []

    def check(ok, text):
        print(("ok   " if ok else "FAIL ") + text)
        if not ok:
            failures.append(text)

    samples = [x for ch in song for x in ch]
    finite = all(math.isfinite(x) for x in samples)
    check(finite, "every exported sample is a finite number")
    peak = max(abs(x) for x in samples) if finite else float("inf")
    check(peak <= 1.0, f"peak {peak:.3f} within +-1")

    silence = rms_db(song, 0.0, 0.4)
    held = rms_db(song, 1.5, 3.3)
    check(held > -40.0 and held > silence + 20.0,
          f"the held chord plays: {held:.1f} dBFS against {silence:.1f} dBFS before it")

    expected = rms_db(reference, 1.5, 3.3)
    check(abs(held - expected) <= 1.0,
          f"held chord {held:.2f} dBFS, orvane-render {expected:.2f} dBFS: within 1 dB")

    dark = high_band_db(song, 5.0, 6.0)
    bright = high_band_db(song, 7.0, 8.4)
    check(bright - dark >= 12.0,
          f"Cutoff automation heard: energy above 2 kHz {dark:.1f} dB at 250 Hz, {bright:.1f} dB at 8 kHz")

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
