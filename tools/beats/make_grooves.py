#!/usr/bin/env python3
"""Writes the eight built-in drum grooves as standard MIDI files.

Run by hand after changing a groove; the output in resources/beats/ is kept in
the repository and embedded into the program at build time:

    python3 tools/beats/make_grooves.py [output folder]

Each file is format 0 with one track, 480 ticks per quarter note, 4/4 at tick
0, a tempo event (not used by the player: grooves follow the metronome) and
all notes on the first MIDI channel. The hits are nudged off the grid and
their velocities vary, with a fixed random seed per groove so that the output
is the same on every run.
"""

import pathlib
import random
import struct
import sys

PPQ = 480
BAR = 4 * PPQ
CHANNEL = 0  # the first MIDI channel

# Velocity of each grid mark before the random spread.
MARKS = {"X": 118, "x": 98, "o": 76, "g": 40}


class Groove:
    def __init__(self, gid, name, bpm, steps, seed, expect):
        self.id = gid
        self.name = name
        self.bpm = bpm
        self.steps = steps  # grid steps per bar
        self.seed = seed
        self.expect = expect  # (bars, hits, keys)
        self.bars = []

    def bar(self, **lines):
        """One bar: key name -> grid text of `steps` marks."""
        self.bars.append(lines)
        return self


KEYS = {
    "k26": 26, "kick": 36, "stick": 37, "snare": 38, "hat": 42, "ftom": 43,
    "pedal": 44, "ltom": 45, "ohat": 46, "mtom": 47, "htom": 48, "crash": 49,
    "crash2": 57,
}

# Largest nudge off the grid in ticks, and a constant lean (positive: late).
FEEL = {
    26: (7, 0), 36: (4, 0), 37: (5, 3), 38: (6, 2), 42: (8, -1), 43: (6, 0),
    44: (5, 0), 45: (6, 0), 46: (8, 0), 47: (6, 0), 48: (6, 0), 49: (6, 0), 57: (6, 0),
}


def hits_of(groove):
    rng = random.Random(groove.seed)
    step_ticks = BAR // groove.steps
    hits = []
    for number, lines in enumerate(groove.bars):
        for name, grid in lines.items():
            key = KEYS[name]
            assert len(grid) == groove.steps, (groove.id, number, name, grid)
            for step, mark in enumerate(grid):
                if mark == "-":
                    continue
                spread, lean = FEEL[key]
                tick = number * BAR + step * step_ticks + lean + rng.randint(-spread, spread)
                velocity = MARKS[mark] + rng.randint(-9, 9)
                hits.append((max(tick, 0), key, max(1, min(127, velocity))))
    hits.sort(key=lambda h: h[0])
    return hits


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track_bytes(groove, hits):
    end = len(groove.bars) * BAR
    events = []  # (tick, order, bytes); note-offs sort before note-ons
    for tick, key, velocity in hits:
        events.append((tick, 1, bytes([0x90 | CHANNEL, key, velocity])))
        events.append((min(tick + 60, end), 0, bytes([0x80 | CHANNEL, key, 64])))
    events.sort(key=lambda e: (e[0], e[1]))

    name = groove.name.encode("ascii")
    tempo = round(60_000_000 / groove.bpm)
    out = bytearray()
    out += vlq(0) + b"\xff\x03" + vlq(len(name)) + name
    out += vlq(0) + b"\xff\x58\x04\x04\x02\x18\x08"
    out += vlq(0) + b"\xff\x51\x03" + tempo.to_bytes(3, "big")
    now = 0
    running = None
    for tick, _, data in events:
        out += vlq(tick - now)
        now = tick
        if data[0] == running:
            out += data[1:]
        else:
            out += data
            running = data[0]
    out += vlq(end - now) + b"\xff\x2f\x00"
    return bytes(out)


def midi_bytes(groove, hits):
    track = track_bytes(groove, hits)
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ)
    return header + b"MTrk" + struct.pack(">I", len(track)) + track


def grooves():
    out = []

    # Straight eighths on the hi-hat, backbeat on 2 and 4.
    g = Groove("rock-straight-eighths", "Straight Eighths", 110, 16, 101, (8, 101, {36, 38, 42, 46, 57}))
    g.bar(crash2="X---------------", hat="--x-x-x-x-x-x-x-", snare="----X-------X---", kick="X-------x-------")
    g.bar(hat="X-x-x-x-X-x-x-x-", snare="----X-------X---", kick="x-------x-x-----")
    g.bar(hat="X-x-x-x-X-x-x-x-", snare="----X-------X---", kick="x-------x-------")
    g.bar(hat="X-x-x-x-X-x-x---", ohat="--------------x-", snare="----X-------X---", kick="x-------x-x-----")
    g.bar(hat="X-x-x-x-X-x-x-x-", snare="----X-------X---", kick="x-------x-------")
    g.bar(hat="X-x-x-x-X-x-x-x-", snare="----X-------X---", kick="x-------x-x-----")
    g.bar(hat="X-x-x-x-X-x-x-x-", snare="----X-------X---", kick="x-------x-------")
    g.bar(hat="X-x-x-x-X-x-x---", ohat="--------------x-", snare="----X-------X--x", kick="x-------x-x-----")
    out.append(g)

    # Sixteenths on the hi-hat over a halftime backbeat on 3, ghost notes,
    # a tom fill to close the phrase.
    g = Groove("rock-halftime-sixteenths", "Halftime Sixteenths", 80, 16, 202,
               (8, 185, {36, 38, 42, 43, 44, 46, 47, 48}))
    base = dict(hat="Xxoxxxoxxxoxxxox", snare="-----g--X-----g-", kick="x-----x---x----x")
    g.bar(**base)
    g.bar(hat="Xxoxxxoxxxoxxx--", ohat="--------------x-", snare="---g-g--X-----g-", kick="x-----x---x--x--")
    g.bar(**base)
    g.bar(hat="Xxoxxxoxxxoxxx--", ohat="--------------x-", snare="---g-g--X-g---g-", kick="x-----x---x--x--")
    g.bar(**base)
    g.bar(hat="Xxoxxxoxxxoxxx--", ohat="--------------x-", snare="---g-g--X-----g-", kick="x-----x---x--x--")
    g.bar(hat="Xxoxxxoxxxoxxxox", snare="--g--g--X--g--g-", kick="x-----x---x-----")
    g.bar(hat="Xxoxxxox--------", pedal="--------x---x---", snare="-----g--X-------",
          htom="---------xx-----", mtom="-----------xx---", ftom="-------------xxx", kick="x-----x-----x---")
    out.append(g)

    # Halftime with the crashes riding quarter notes and the kick under them.
    g = Groove("hard-rock-crash-quarters", "Crash Quarters", 100, 16, 303,
               (8, 91, {36, 38, 45, 47, 49, 57}))
    a = dict(crash="X---x-------x---", crash2="--------x-------", snare="--------X-------", kick="X---x-x---x-x---")
    b = dict(crash2="X---x-------x---", crash="--------x-------", snare="--------X------o", kick="X---x-x---x-x-x-")
    g.bar(**a).bar(**b).bar(**a).bar(**b).bar(**a).bar(**b).bar(**a)
    g.bar(crash="X---x-----------", crash2="--------x-------", snare="--------X-x-----", mtom="-----------xx---",
          ltom="-------------xxx", kick="X---x-x---x-x---")
    out.append(g)

    # Kick on the beat, snare on every "and", the open hi-hat (key 26) on eighths.
    g = Groove("punk-skate-beat", "Skate Beat", 180, 8, 404, (4, 65, {26, 36, 38, 49}))
    g.bar(crash="X-------", k26="-xxxxxxx", snare="-X-X-X-X", kick="X-x-x-x-")
    g.bar(k26="Xxxxxxxx", snare="-X-X-X-X", kick="X-x-x-x-")
    g.bar(k26="Xxxxxxxx", snare="-X-X-X-X", kick="X-x-x-x-")
    g.bar(k26="Xxxxxxxx", snare="-X-X-X-X", kick="X-x-x-xx")
    out.append(g)

    # Kicks on every triplet eighth, backbeat on 2 and 4, cymbals on the beat.
    g = Groove("metal-triplet-double-bass", "Triplet Double Bass", 140, 12, 505,
               (8, 154, {36, 38, 43, 47, 48, 49, 57}))
    a = dict(crash="X-----------", crash2="x--x--x--x--", snare="---X-----X--", kick="xxxxxxxxxxxx")
    for _ in range(7):
        g.bar(**a)
    g.bar(crash="X-----------", crash2="x-----------", snare="---X--------", htom="------xx----",
          mtom="--------xx--", ftom="----------xx", kick="xxxxxxxxxxxx")
    out.append(g)

    # Traditional blast: kick and snare alternate sixteenths, ride cymbal on quarters.
    g = Groove("metal-blast-beat", "Blast Beat", 200, 16, 606, (8, 161, {36, 38, 49, 57}))
    for number in range(8):
        lines = dict(crash2="X---x---x---x---", snare="-x-x-x-x-x-x-x-x", kick="x-x-x-x-x-x-x-x-")
        if number == 0:
            lines["crash"] = "X---------------"
        g.bar(**lines)
    out.append(g)

    # One drop: kick and side stick together on 3, swung hi-hat, pedal hat on 1.
    g = Groove("reggae-one-drop-swing", "One Drop Swing", 75, 12, 707, (8, 94, {36, 37, 38, 42, 44, 49}))
    a = dict(hat="x-ox-ox-ox-o", pedal="x-----------", stick="------X-----", kick="------X-----")
    b = dict(a, pedal="x-----x-----")
    g.bar(crash="X-----------", **a)
    g.bar(**b).bar(**a).bar(**b).bar(**a).bar(**b).bar(**a)
    # The closing roll takes over from the hi-hat.
    g.bar(hat="x-ox-ox-----", pedal="x-----x-----", stick="------X-----", kick="------X-----",
          snare="--------gxxX")
    out.append(g)

    # Dembow: four on the floor with the snare on the "a" of 1 and 3 and the "and" of 2 and 4.
    g = Groove("reggaeton-dembow", "Dembow", 95, 16, 808, (4, 73, {36, 38, 42, 43, 46, 49}))
    g.bar(crash="X---------------", hat="--x-x-x-x-x-x-x-", snare="---X--X----X--X-", kick="X---x---x---x---")
    g.bar(hat="x-x-x---x-x-x-xx", ohat="------x---------", snare="---X--X----X--X-", kick="x---x---x---x---")
    g.bar(hat="x-x-x-xxx-x-xox-", snare="---X--X--g-X--X-", kick="x---x---x---x---")
    g.bar(hat="x-x-x-x-x-x-x---", snare="---X--X----X-xX-", ftom="------------xxxx", kick="x---x---x---x--x")
    out.append(g)
    return out


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "resources" / "beats"
    folder.mkdir(parents=True, exist_ok=True)
    failed = False
    for groove in grooves():
        hits = hits_of(groove)
        bars, count, keys = groove.expect
        found = (len(groove.bars), len(hits), {k for _, k, _ in hits})
        status = "ok" if found == (bars, count, keys) else "MISMATCH"
        failed |= status != "ok"
        print(f"{groove.id}: {found[0]} bars, {found[1]} hits, keys {sorted(found[2])} {status}")
        (folder / f"{groove.id}.mid").write_bytes(midi_bytes(groove, hits))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
