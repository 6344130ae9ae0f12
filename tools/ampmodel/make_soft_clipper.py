#!/usr/bin/env python3
"""Writes the shipped amp model: a filtered soft clipper as a one-layer WaveNet.

The network is built by hand, not trained. Its single layer smooths the input
with a three-tap low-pass (kernel 3, dilation 1), adds a small bias so that the
clipping is slightly asymmetric (even harmonics, as a valve stage gives), and
bends the result through tanh; the head scales it back to a level that a
guitar's peaks reach at unity input gain. Tones drive it harder with their
input gain (crunch at 0 dB, high gain at +18 dB).

    make_soft_clipper.py OUT.nam        write the model
    make_soft_clipper.py --check FILE   exit 1 unless FILE is what this writes
                                        and the model behaves as a soft clipper
"""
import json
import math
import sys

DRIVE = 2.5             # gain into tanh
TAPS = (0.25, 0.5, 0.25)  # low-pass before the clipper
BIAS = 0.05
HEAD_SCALE = 0.6


def model():
    layer = {
        "input_size": 1,
        "condition_size": 1,
        "head_size": 1,
        "channels": 1,
        "kernel_size": len(TAPS),
        "dilations": [1],
        "activation": "Tanh",
        "gated": False,
        "head_bias": False,
    }
    weights = []
    weights += [1.0]                              # rechannel: input to the layer's channel
    weights += [DRIVE * t for t in TAPS]          # dilated convolution, one tap per kernel place
    weights += [BIAS]                             # its bias
    weights += [0.0]                              # input mixin: the condition is not added again
    weights += [1.0, 0.0]                         # 1x1 of the residual path and its bias
    weights += [1.0]                              # head rechannel
    weights += [HEAD_SCALE]                       # head scale
    return {
        "version": "0.5.4",
        "architecture": "WaveNet",
        "config": {"layers": [layer], "head": None, "head_scale": HEAD_SCALE},
        "weights": weights,
        "sample_rate": 48000,
        "metadata": {
            "name": "Chordova soft clipper",
            "modeled_by": "the Chordova developers",
            "gear_type": "amp",
            "tone_type": "crunch",
        },
    }


def text():
    return json.dumps(model(), indent=1) + "\n"


def expected_weights(config):
    """The weight count of a WaveNet without condition model, head or gated layers."""
    count = 1
    for a in config["layers"]:
        c, i, h, k = a["channels"], a["input_size"], a["head_size"], a["kernel_size"]
        n = len(a["dilations"])
        count += c * (h + i + n * ((k + 1) * c + a["condition_size"] + 2)) + (h if a["head_bias"] else 0)
    return count


def run(m, signal):
    """The network of this file evaluated directly (one channel, one layer)."""
    w = m["weights"]
    rechannel, taps, bias, mixin = w[0], w[1:4], w[4], w[5]
    head, scale = w[8], w[9]
    x = [rechannel * s for s in signal]
    out = []
    for t in range(len(x)):
        acc = bias + mixin * signal[t]
        for j, tap in enumerate(taps):
            back = len(taps) - 1 - j
            acc += tap * (x[t - back] if t - back >= 0 else 0.0)
        out.append(scale * head * math.tanh(acc))
    return out


def check(path):
    with open(path, encoding="utf-8") as f:
        committed = f.read()
    if committed != text():
        print(f"{path} differs from what make_soft_clipper.py writes", file=sys.stderr)
        return 1
    m = json.loads(committed)
    if len(m["weights"]) != expected_weights(m["config"]):
        print("weight count does not fit the config", file=sys.stderr)
        return 1
    # Held inputs: the output rises with the input and saturates below the head scale.
    levels = [run(m, [v] * 8)[-1] for v in (-4, -1, -0.25, 0, 0.25, 1, 4)]
    rising = all(a < b for a, b in zip(levels, levels[1:]))
    bounded = all(abs(v) < HEAD_SCALE for v in levels)
    squashed = levels[-1] - levels[-2] < 0.2 * (levels[-2] - levels[3])
    if not (rising and bounded and squashed):
        print(f"not a soft clipper: {levels}", file=sys.stderr)
        return 1
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        return check(argv[2])
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "w", encoding="utf-8") as f:
        f.write(text())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
