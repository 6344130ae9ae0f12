#!/usr/bin/env python3
"""Writes a marketplace catalogue for tests, made from real Guitar Pro files.

    make_catalogue.py ROOT GUITARPRO_DIR [--big] [--twenty]

ROOT receives catalogue.json, kinds/, packs/ and images/: free packs
("warm-ups", "cafe-blues" titled "Café Blues"), one that needs a newer
program, a kind in progress, bad entries, a PNG and a GIF cover. With --big,
also "big" (files of 60 and 40 MiB, 100 MiB together) and "bigger" (one
byte more), as sparse files. With --twenty, also "twenty", a pack of 20
exercises on the first 20 Guitar Pro 5 files by name.
"""
import json
import os
import shutil
import struct
import sys
import zlib

root, gp = sys.argv[1], sys.argv[2]
big = "--big" in sys.argv[3:]
twenty = "--twenty" in sys.argv[3:]


def write(path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data if isinstance(data, bytes) else json.dumps(data, ensure_ascii=False).encode())


def png(colour):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(colour) * 8 for _ in range(8))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def card(id, title, **more):
    c = {"id": id, "version": 1, "kind": "exercises", "title": title, "colour": "#3a6ea5",
         "price": {"free": True}, "minApp": "0.1.0"}
    c.update(more)
    return c


def pack(card_, exercises, files):
    folder = "packs/%s/%d" % (card_["id"], card_["version"])
    write(folder + "/pack.json", {"id": card_["id"], "version": card_["version"], "exercises": exercises})
    for name, source in files.items():
        full = os.path.join(root, folder, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(source, int):
            with open(full, "wb") as f:
                f.truncate(source)
        else:
            shutil.copyfile(os.path.join(gp, source), full)
    write("packs/%s/page.json" % card_["id"], {"blocks": [
        {"type": "hero"},
        {"type": "text", "markdown": "Short drills for **every day**.\n\n- keep it *slow*\n- then faster"},
        {"type": "inside"}, {"type": "facts"}, {"type": "more"}, {"type": "poster"}]})


warm = card("warm-ups", "Warm-ups", version=3, subtitle="Ten minutes before you play", cover="warm.png",
            style=["Rock"], technique=["Alternate picking"], level="Beginner", added="2026-03-01",
            rating={"stars": 4.5, "count": 12},
            summary={"exercises": ["Notes", "Hammer-ons", "Slides"], "text": "Three short drills"})
cafe = card("cafe-blues", "Café Blues", subtitle="Slow blues in A", cover="cafe.gif", style=["Blues", "Rock"],
            technique=["Bends"], level="Intermediate", added="2026-05-01",
            summary={"exercises": ["Bends", "Vibrato"], "text": "Bend and shake"})
newer = card("tomorrow", "Tomorrow's Licks", minApp="99.0.0", style=["Jazz"], added="2026-06-01",
             summary={"exercises": ["Later"]})
cards = [warm, cafe, newer,
         card("red-pack", "Red", colour="red", summary={"exercises": ["x"]}),
         {"id": 7, "title": "no kind"},
         card("routine-pack", "Routine", kind="routines", summary={"exercises": ["x"]}),
         card("song-pack", "Songs", kind="songs")]
pack(warm, [
    {"name": "Notes", "file": "notes.gp5", "target": 90, "instructions": "Even and slow"},
    {"name": "Hammer-ons", "file": "hammer.gp5", "target": 100, "bars": {"first": 2, "last": 2}},
    {"name": "Slides", "file": "slides.gp5", "target": 80}],
    {"notes.gp5": "guitarpro5/notes.gp5", "hammer.gp5": "guitarpro5/hammer.gp5",
     "slides.gp5": "guitarpro5/slides.gp5"})
pack(cafe, [{"name": "Bends", "file": "bends.gp5", "target": 70},
            {"name": "Vibrato", "file": "vibrato.gp5", "target": 75}],
     {"bends.gp5": "guitarpro5/bends.gp5", "vibrato.gp5": "guitarpro5/vibrato.gp5"})
pack(newer, [{"name": "Later", "file": "later.gp5", "target": 90}], {"later.gp5": "guitarpro5/notes.gp5"})
if big:
    mib = 1048576
    for id, extra in (("big", 0), ("bigger", 1)):
        c = card(id, id.title(), summary={"exercises": ["A", "B"]})
        cards.append(c)
        pack(c, [{"name": "A", "file": "a.gp5", "target": 90}, {"name": "B", "file": "b.gp5", "target": 90}],
             {"a.gp5": 60 * mib, "b.gp5": 40 * mib + extra})
if twenty:
    names = sorted(n for n in os.listdir(os.path.join(gp, "guitarpro5")) if n.endswith(".gp5"))[:20]
    c = card("twenty", "Twenty", summary={"exercises": names})
    cards.append(c)
    pack(c, [{"name": n, "file": n, "target": 100} for n in names], {n: "guitarpro5/" + n for n in names})

write("catalogue.json", {
    "format": 1,
    "kinds": [{"id": "routines", "title": "Routines", "status": "progress", "blurb": "Timed plans"},
              {"id": "songs", "title": "Songs", "status": "available"},
              {"id": "exercises", "title": "Exercise Packs", "status": "available",
               "blurb": "Drills for hands and ears"}],
    "packs": cards,
    "start": [{"type": "hero", "packs": ["warm-ups", "cafe-blues", "tomorrow"]},
              {"type": "row", "title": "New This Month", "packs": ["cafe-blues", "warm-ups", "red-pack"]},
              {"type": "kinds"}]})
write("kinds/routines.json", {"blocks": [
    {"type": "hero", "label": "Coming soon", "title": "Routines", "text": "Plans of exercises, timed for you."},
    {"type": "banner"}, {"type": "note", "title": "Not yet", "text": "We are writing the first ones."}]})
write("images/warm.png", png((200, 120, 40)))
write("images/cafe.gif", b"GIF89a\x01\x00\x01\x00\x00\x00\x00;")
