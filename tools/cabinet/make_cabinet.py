#!/usr/bin/env python3
"""Writes a loudspeaker cabinet's impulse response as a mono 16-bit WAV file.

    make_cabinet.py guitar|bass OUT.wav

The response is an impulse through a chain of biquads (the usual cookbook
forms): a high-pass below the speaker's range, a low resonance of the box, a
presence peak (guitar), and two low-passes where a cone stops, faded out
over its last quarter and scaled to unit energy, so that broadband sound keeps
its power through the cabinet.
"""
import math
import struct
import sys
import wave

RATE = 48000
LENGTH = 2048

SHAPES = {
    "guitar": [("highpass", 80, 0.7, 0), ("peak", 120, 1.0, 4), ("peak", 2500, 1.2, 3),
               ("lowpass", 5000, 0.7, 0), ("lowpass", 5500, 0.7, 0)],
    "bass": [("highpass", 35, 0.7, 0), ("peak", 80, 1.0, 3), ("peak", 800, 1.0, -2),
             ("lowpass", 3000, 0.7, 0), ("lowpass", 3500, 0.7, 0)],
}


def biquad(kind, freq, q, gain_db):
    w = 2 * math.pi * freq / RATE
    cos, alpha = math.cos(w), math.sin(w) / (2 * q)
    a = 10 ** (gain_db / 40)
    if kind == "lowpass":
        b = [(1 - cos) / 2, 1 - cos, (1 - cos) / 2]
        d = [1 + alpha, -2 * cos, 1 - alpha]
    elif kind == "highpass":
        b = [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2]
        d = [1 + alpha, -2 * cos, 1 - alpha]
    else:
        b = [1 + alpha * a, -2 * cos, 1 - alpha * a]
        d = [1 + alpha / a, -2 * cos, 1 - alpha / a]
    return [x / d[0] for x in b], [x / d[0] for x in d]


def filtered(signal, coefficients):
    b, a = coefficients
    out, x1, x2, y1, y2 = [], 0.0, 0.0, 0.0, 0.0
    for x in signal:
        y = b[0] * x + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    return out


def response(kind):
    h = [1.0] + [0.0] * (LENGTH - 1)
    for stage in SHAPES[kind]:
        h = filtered(h, biquad(*stage))
    fade = LENGTH // 4
    for i in range(fade):
        h[LENGTH - fade + i] *= 0.5 * (1 + math.cos(math.pi * i / fade))
    energy = math.sqrt(sum(x * x for x in h))
    h = [x / energy for x in h]
    peak = max(abs(x) for x in h)
    if peak > 0.99:
        h = [x * 0.99 / peak for x in h]
    return h


def main(argv):
    if len(argv) != 3 or argv[1] not in SHAPES:
        print(__doc__, file=sys.stderr)
        return 2
    h = response(argv[1])
    with wave.open(argv[2], "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", round(x * 32767)) for x in h))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
