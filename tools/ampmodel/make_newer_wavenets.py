#!/usr/bin/env python3
"""Writes small WaveNet amp models in the newer file shapes, with their output.

Each model has random weights from a fixed seed and is small enough to run
here in plain Python, straight from the format's formulas, so its output is a
reference the C++ loader is checked against:

- newer_wavenet_a.nam ("version" 0.6.0): layer arrays with a "head" object in
  place of head_size/head_bias, "gating_mode" ("gated", and per layer
  "blended"/"none") with "secondary_activation", per-layer "kernel_sizes" and
  activations, activations given as objects with parameters, and the newer
  settings at their plain values (groups 1, layer1x1 on, head1x1 off).
- newer_wavenet_b.nam ("version" 0.7.0): heads that are causal convolutions
  over the summed layers (kernel and dilation), leaky hard tanh and PReLU
  with per-channel slopes, a FiLM setting switched off, and a bottleneck.
- newer_wavenet_c.nam ("version" 0.7.0): the layout of the newer standard
  models at 3 channels: 23 layers with their own kernel sizes, LeakyReLU
  objects per layer, "none" gating and null second activations listed per
  layer, FiLM settings off in each way they can be written, a 16-tap head.
- newer_wavenet_d.nam ("version" 0.7.0): grouped convolutions (the dilated
  one, the layer 1x1 and the head 1x1), a head 1x1 feeding the head, and
  layers without a layer 1x1 that pass their input on.
- newer_wavenet_e.nam ("version" 0.7.0): a head of the whole stack after the
  layer arrays: causal convolutions, each after an activation.

For each model a .json file holds the input signal and the expected output.

    make_newer_wavenets.py OUT_FOLDER
"""
import json
import math
import os
import random
import sys

FRAMES = 400


def signal():
    out = []
    for i in range(FRAMES):
        env = math.exp(-3.0 * i / FRAMES)
        out.append(0.8 * env * math.sin(2 * math.pi * 7 * i / FRAMES) + 0.3 * math.sin(0.37 * i))
    return [float_round(v) for v in out]


def float_round(v):
    # The values the C++ side reads as float.
    import struct
    return struct.unpack("f", struct.pack("f", v))[0]


def activation(spec):
    if isinstance(spec, str):
        spec = {"type": spec}
    kind = spec["type"]
    if kind == "Tanh":
        return lambda x, ch: math.tanh(x)
    if kind == "Sigmoid":
        return lambda x, ch: 1.0 / (1.0 + math.exp(-x))
    if kind == "Softsign":
        return lambda x, ch: x / (1.0 + abs(x))
    if kind == "Hardswish":
        return lambda x, ch: x * min(max(x + 3.0, 0.0), 6.0) / 6.0
    if kind == "LeakyReLU":
        s = spec.get("negative_slope", 0.01)
        return lambda x, ch: x if x > 0 else s * x
    if kind == "PReLU":
        slopes = spec.get("negative_slopes", [spec.get("negative_slope", 0.01)])
        return lambda x, ch: x if x > 0 else slopes[ch % len(slopes)] * x
    if kind == "LeakyHardtanh":
        lo, hi = spec.get("min_val", -1.0), spec.get("max_val", 1.0)
        ls, hs = spec.get("min_slope", 0.01), spec.get("max_slope", 0.01)

        def f(x, ch):
            if x < lo:
                return (x - lo) * ls + lo
            if x > hi:
                return (x - hi) * hs + hi
            return x
        return f
    raise ValueError(kind)


def per_layer(value, n):
    return value if isinstance(value, list) else [value] * n


class Weights:
    def __init__(self, seed, scale):
        self.rng = random.Random(seed)
        self.scale = scale
        self.values = []

    def take(self, count, scale):
        scale *= self.scale
        out = [float_round(self.rng.uniform(-scale, scale)) for _ in range(count)]
        self.values += out
        return out


def matrix(flat, rows, cols):
    return [flat[r * cols:(r + 1) * cols] for r in range(rows)]


def grouped(w, out, inputs, taps, groups, scale):
    """A grouped convolution's weights, drawn per group, as [out][in][tap]."""
    whole = [[[0.0] * taps for _ in range(inputs)] for _ in range(out)]
    og, ig = out // groups, inputs // groups
    flat = w.take(og * ig * taps * groups, scale)
    at = 0
    for g in range(groups):
        for i in range(og):
            for j in range(ig):
                for k in range(taps):
                    whole[g * og + i][g * ig + j][k] = flat[at]
                    at += 1
    return whole


def build_array(entry, w):
    """Draws the array's weights in file order and returns its parameters."""
    n = len(entry["dilations"])
    kernels = entry.get("kernel_sizes", [entry.get("kernel_size")] * n)
    gating = per_layer(entry.get("gating_mode", "none"), n)
    second = [v if v is not None else "Sigmoid" for v in per_layer(entry.get("secondary_activation", "Sigmoid"), n)]
    acts = per_layer(entry["activation"], n)
    c, b, s = entry["channels"], entry.get("bottleneck", entry["channels"]), entry["condition_size"]
    head = entry["head"]
    gi, gm = entry.get("groups_input", 1), entry.get("groups_input_mixin", 1)
    l1 = entry.get("layer1x1", {"active": True, "groups": 1})
    h1 = entry.get("head1x1", {"active": False})
    head_in = h1["out_channels"] if h1["active"] else b
    a = {"rechannel": matrix(w.take(c * entry["input_size"], 0.8), c, entry["input_size"]), "layers": []}
    for i in range(n):
        z = b if gating[i] == "none" else 2 * b
        k = kernels[i]
        layer = {"dilation": entry["dilations"][i], "kernel": k, "gating": gating[i],
                 "act": activation(acts[i]), "second": activation(second[i])}
        # conv[out][in][tap]
        layer["conv"] = grouped(w, z, c, k, gi, 0.6)
        layer["bias"] = w.take(z, 0.2)
        layer["mixin"] = [[v[0] for v in row] for row in grouped(w, z, s, 1, gm, 0.6)]
        if l1["active"]:
            layer["one"] = [[v[0] for v in row] for row in grouped(w, c, b, 1, l1.get("groups", 1), 0.6)]
            layer["one_bias"] = w.take(c, 0.2)
        if h1["active"]:
            layer["to_head"] = [[v[0] for v in row] for row in grouped(w, head_in, b, 1, h1.get("groups", 1), 0.6)]
            layer["to_head_bias"] = w.take(head_in, 0.2)
        a["layers"].append(layer)
    hk = head["kernel_size"]
    flat = w.take(head["out_channels"] * head_in * hk, 0.7)
    # head[out][in][tap]
    a["head"] = [[flat[(o * head_in + j) * hk:(o * head_in + j + 1) * hk] for j in range(head_in)]
                 for o in range(head["out_channels"])]
    a["head_in"] = head_in
    a["head_kernel"], a["head_dilation"] = hk, head.get("head_dilation", 1)
    a["head_bias"] = w.take(head["out_channels"], 0.2) if head["bias"] else [0.0] * head["out_channels"]
    a["b"], a["c"] = b, c
    return a


def build_head(head, in_channels, w):
    """The stack's head: causal convolutions, each after the activation."""
    steps, cin = [], in_channels
    for i, k in enumerate(head["kernel_sizes"]):
        cout = head["out_channels"] if i + 1 == len(head["kernel_sizes"]) else head["channels"]
        steps.append({"conv": grouped(w, cout, cin, k, 1, 0.6), "bias": w.take(cout, 0.2), "kernel": k, "history": []})
        cin = cout
    return {"steps": steps, "act": activation(head["activation"])}


def run_head(head, x):
    for step in head["steps"]:
        step["history"].append([head["act"](v, ch) for ch, v in enumerate(x)])
        hist, k = step["history"], step["kernel"]

        def past(back):
            at = len(hist) - 1 - back
            return hist[at] if at >= 0 else [0.0] * len(hist[-1])
        x = [step["bias"][o] + sum(step["conv"][o][j][tap] * past(k - 1 - tap)[j]
                                   for j in range(len(hist[-1])) for tap in range(k))
             for o in range(len(step["conv"]))]
    return x


def run(arrays, head_scale, x, head=None):
    histories = [[[] for _ in a["layers"]] for a in arrays]
    skips = [[] for _ in arrays]
    out = []
    for t, sample in enumerate(x):
        cond = [sample]
        inp = [sample]
        head_in = None
        for ai, a in enumerate(arrays):
            b, c = a["b"], a["c"]
            u = [sum(a["rechannel"][r][j] * inp[j] for j in range(len(inp))) for r in range(c)]
            hin = a["head_in"]
            skip = list(head_in) if head_in is not None else [0.0] * hin
            for li, layer in enumerate(a["layers"]):
                hist = histories[ai][li]
                hist.append(u)
                k, d = layer["kernel"], layer["dilation"]

                def past(back):
                    at = len(hist) - 1 - back
                    return hist[at] if at >= 0 else [0.0] * c
                z = []
                for o in range(len(layer["conv"])):
                    v = layer["bias"][o]
                    for j in range(c):
                        for tap in range(k):
                            v += layer["conv"][o][j][tap] * past((k - 1 - tap) * d)[j]
                    v += sum(layer["mixin"][o][q] * cond[q] for q in range(len(cond)))
                    z.append(v)
                act = []
                for r in range(b):
                    if layer["gating"] == "none":
                        act.append(layer["act"](z[r], r))
                    elif layer["gating"] == "gated":
                        act.append(layer["act"](z[r], r) * layer["second"](z[r + b], r))
                    else:
                        alpha = layer["second"](z[r + b], r)
                        act.append(alpha * layer["act"](z[r], r) + (1 - alpha) * z[r])
                if "to_head" in layer:
                    to_head = [layer["to_head_bias"][h] + sum(layer["to_head"][h][q] * act[q] for q in range(b))
                               for h in range(hin)]
                else:
                    to_head = act
                skip = [skip[r] + to_head[r] for r in range(hin)]
                if "one" in layer:
                    u = [u[r] + layer["one_bias"][r] + sum(layer["one"][r][q] * act[q] for q in range(b)) for r in range(c)]
            skips[ai].append(skip)
            hk, hd = a["head_kernel"], a["head_dilation"]

            def summed(back):
                at = len(skips[ai]) - 1 - back
                return skips[ai][at] if at >= 0 else [0.0] * hin
            head_in = [a["head_bias"][h] + sum(a["head"][h][r][tap] * summed((hk - 1 - tap) * hd)[r]
                                               for r in range(hin) for tap in range(hk))
                       for h in range(len(a["head"]))]
            inp = u
        if head is None:
            out.append(head_scale * head_in[0])
        else:
            out.append(run_head(head, [head_scale * v for v in head_in])[0])
    return out


def model_a():
    arrays = [
        {"input_size": 1, "condition_size": 1, "head": {"out_channels": 2, "kernel_size": 1, "bias": True},
         "channels": 3, "bottleneck": 2, "kernel_size": 2, "dilations": [1, 2],
         "activation": {"type": "LeakyReLU", "negative_slope": 0.2}, "gating_mode": "gated",
         "secondary_activation": "Sigmoid", "groups_input": 1, "groups_input_mixin": 1,
         "layer1x1": {"active": True, "groups": 1}, "head1x1": {"active": False, "out_channels": 2, "groups": 1}},
        {"input_size": 3, "condition_size": 1, "head": {"out_channels": 1, "kernel_size": 1, "bias": False},
         "channels": 2, "bottleneck": 2, "kernel_sizes": [3, 2], "dilations": [1, 4],
         "activation": ["Softsign", {"type": "Hardswish"}], "gating_mode": ["blended", "none"],
         "secondary_activation": [{"type": "Sigmoid"}, "Sigmoid"]},
    ]
    return "0.6.0", arrays, 11, 1.0


def model_b():
    arrays = [
        {"input_size": 1, "condition_size": 1,
         "head": {"out_channels": 2, "kernel_size": 3, "head_dilation": 2, "bias": True},
         "channels": 3, "bottleneck": 2, "kernel_size": 3, "dilations": [1, 3],
         "activation": {"type": "LeakyHardtanh", "min_val": -0.5, "max_val": 0.6, "min_slope": 0.1, "max_slope": 0.05},
         "gating_mode": "none", "conv_pre_film": {"active": False}},
        {"input_size": 3, "condition_size": 1, "head": {"out_channels": 1, "kernel_size": 4, "bias": True},
         "channels": 2, "kernel_size": 2, "dilations": [2],
         "activation": {"type": "PReLU", "negative_slopes": [0.1, 0.3]}, "gating_mode": "none"},
    ]
    return "0.7.0", arrays, 12, 1.0


# The fixed layout of the newer standard shape: one array of 23 layers with
# their own kernels, LeakyReLU objects, no gating, and a 16-tap head.
A_KERNELS = [6] * 14 + [15, 15] + [6] * 7
A_DILATIONS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]


def model_c():
    n = len(A_DILATIONS)
    arrays = [
        {"input_size": 1, "condition_size": 1, "head": {"out_channels": 1, "kernel_size": 16, "bias": True},
         "channels": 3, "bottleneck": 3, "kernel_sizes": A_KERNELS, "dilations": A_DILATIONS,
         "activation": [{"type": "LeakyReLU", "negative_slope": 0.01}] * n, "gating_mode": ["none"] * n,
         "secondary_activation": [None] * n, "layer1x1": {"active": True, "groups": 1},
         "head1x1": {"active": False, "out_channels": 1, "groups": 1}, "groups_input": 1, "groups_input_mixin": 1,
         "conv_pre_film": False, "conv_post_film": None, "activation_post_film": {"active": False}},
    ]
    # Smaller weights keep 23 residual layers at a guitar's level.
    return "0.7.0", arrays, 13, 0.4


def model_e():
    arrays = [
        {"input_size": 1, "condition_size": 1, "head": {"out_channels": 2, "kernel_size": 1, "bias": True},
         "channels": 3, "kernel_size": 3, "dilations": [1, 2, 4], "activation": "Softsign", "gating_mode": "none"},
    ]
    head = {"in_channels": 2, "channels": 3, "out_channels": 1, "kernel_sizes": [2, 3],
            "activation": {"type": "LeakyReLU", "negative_slope": 0.05}}
    return "0.7.0", arrays, 15, 1.0, head


def model_d():
    arrays = [
        {"input_size": 1, "condition_size": 1, "head": {"out_channels": 2, "kernel_size": 2, "bias": True},
         "channels": 4, "bottleneck": 4, "kernel_size": 2, "dilations": [1, 2],
         "activation": "Softsign", "gating_mode": "gated", "groups_input": 2, "groups_input_mixin": 1,
         "layer1x1": {"active": True, "groups": 2}, "head1x1": {"active": True, "out_channels": 2, "groups": 2}},
        {"input_size": 4, "condition_size": 1, "head": {"out_channels": 1, "kernel_size": 1, "bias": False},
         "channels": 2, "bottleneck": 2, "kernel_size": 3, "dilations": [1, 2],
         "activation": {"type": "LeakyReLU", "negative_slope": 0.1}, "gating_mode": "none",
         "layer1x1": {"active": False, "groups": 1}, "head1x1": {"active": False, "out_channels": 2, "groups": 1}},
    ]
    return "0.7.0", arrays, 14, 1.0


def write(folder, name, made):
    version, entries, seed, scale = made[:4]
    head_config = made[4] if len(made) > 4 else None
    w = Weights(seed, scale)
    arrays = [build_array(e, w) for e in entries]
    head = build_head(head_config, entries[-1]["head"]["out_channels"], w) if head_config else None
    head_scale = w.take(1, 0.0)[0] + 0.75
    w.values[-1] = head_scale
    x = signal()
    # A loader runs silence through a new model first; the layers' histories
    # then hold the answer to silence, which is reached exactly once the
    # silence is longer than the model looks back.
    prewarm = 1 + sum((l["kernel"] - 1) * l["dilation"] for a in arrays for l in a["layers"]) + \
        sum((a["head_kernel"] - 1) * a["head_dilation"] for a in arrays) + \
        (sum(k - 1 for k in head_config["kernel_sizes"]) if head_config else 0)
    y = run(arrays, head_scale, [0.0] * prewarm + x, head)[prewarm:]
    model = {"version": version, "architecture": "WaveNet", "sample_rate": 48000,
             "config": {"layers": entries, "head": head_config, "head_scale": head_scale},
             "metadata": {"name": name}, "weights": w.values}
    with open(os.path.join(folder, name + ".nam"), "w") as f:
        json.dump(model, f)
    with open(os.path.join(folder, name + ".json"), "w") as f:
        json.dump({"input": x, "output": y}, f)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    write(sys.argv[1], "newer_wavenet_a", model_a())
    write(sys.argv[1], "newer_wavenet_b", model_b())
    write(sys.argv[1], "newer_wavenet_c", model_c())
    write(sys.argv[1], "newer_wavenet_d", model_d())
    write(sys.argv[1], "newer_wavenet_e", model_e())
    return 0


if __name__ == "__main__":
    sys.exit(main())
