import { describe, expect, it } from "vitest";
import { chartKindIds, chordList, chordById } from "./chord_kinds";
import { ROOT_NAMES } from "./pitch";
import type { Tuning } from "./tuning";
import {
  arpeggioNotes,
  clearVoicingCache,
  compareVoicings,
  fingering,
  firstVoicingOf,
  formatFrets,
  isValidVoicing,
  parseFrets,
  position,
  rulesFor,
  shippedVoicing,
  strumNotes,
  voicingsOf,
} from "./voicings";
import { SHIPPED_FRETS } from "./voicing_table";
import { chartVoicingOf } from "./chart_voicings";

const tuning = (strings: number[], instrument = "guitar", short: number | null = null): Tuning => ({
  id: "t", instrument, name: "t", strings, short,
});
const STANDARD = tuning([40, 45, 50, 55, 59, 64]);
const DROP_D = tuning([38, 45, 50, 55, 59, 64]);
const SEVEN = tuning([35, 40, 45, 50, 55, 59, 64]);
const shapes = (id: string, t: Tuning = STANDARD, bass?: number) =>
  voicingsOf(chordById(id)!, t, bass).map((v) => formatFrets(v.frets));

describe("voicings of a chord", () => {
  it.each([
    ["C:major", STANDARD, undefined, ["x32010", "x35553", "875558", "8.10.10.9.8.8", "x.x.10.12.13.12", "x.15.14.12.13.12"]],
    ["E:minor", STANDARD, undefined, ["022000"]],
    ["A:power", STANDARD, undefined, ["x022xx", "577xxx"]],
    ["D:major", DROP_D, undefined, ["000232"]],
    ["D:power", DROP_D, undefined, ["000xxx"]],
    ["G:major", tuning([38, 43, 50, 55, 59, 62]), undefined, ["000000"]],
    ["Eb:major", tuning([39, 44, 49, 54, 58, 63]), undefined, ["022100"]],
    ["B:minor", SEVEN, undefined, ["xx24432"]],
    ["C:major", tuning([28, 33, 38, 43], "bass"), undefined, ["x320"]],
    ["G:major", tuning([67, 50, 55, 59, 62], "banjo", 0), undefined, ["0x000"]],
    ["C:major", STANDARD, 4, ["032010"]],
    ["C:major", STANDARD, 2, ["xx0010"]],
    ["A:minor7", STANDARD, 7, ["302010"]],
  ])("%s begins as expected", (id, t, bass, expected) =>
    expect(shapes(id, t, bass).slice(0, expected.length)).toEqual(expected),
  );

  it("has none when the required tones cannot sound", () => {
    expect(shapes("C:thirteenth", tuning([28, 33, 38, 43], "bass"))).toEqual([]);
  });

  it("discards the carried-over shape when a searched one sounds the dropped string at its position", () => {
    const list = shapes("D:major", DROP_D);
    expect(list).not.toContain("xx0232");
  });

  it("keeps the carried-over 7-string shape although a position-0 voicing exists", () => {
    const list = voicingsOf(chordById("B:minor")!, SEVEN);
    expect(list.slice(1).some((v) => position(v) === 0)).toBe(true);
  });

  it("gives at most six valid voicings at distinct positions in every chart chord", () => {
    for (const t of [STANDARD, SEVEN, tuning([67, 60, 64, 69], "ukulele")]) {
      for (const chord of chordList().filter((_, i) => i % 7 === 0)) {
        const list = voicingsOf(chord, t);
        expect(list.length).toBeLessThanOrEqual(6);
        expect(new Set(list.map(position)).size, chord.id).toBe(list.length);
        for (const v of list) expect(isValidVoicing(v, chord, t), `${chord.id} ${formatFrets(v.frets)}`).toBe(true);
      }
    }
  });

  it("answers the same frozen list from its cache", () => {
    const a = voicingsOf(chordById("C:major")!, STANDARD);
    expect(voicingsOf(chordById("C:major")!, STANDARD)).toBe(a);
    expect(Object.isFrozen(a) && Object.isFrozen(a[0]) && Object.isFrozen(a[0].frets)).toBe(true);
    expect(voicingsOf(chordById("C:major")!, { ...STANDARD, id: "other" })).toBe(a);
    expect(voicingsOf(chordById("C:major")!, DROP_D)).not.toBe(a);
  });

  it("refuses instruments without rules", () => {
    expect(() => voicingsOf(chordById("C:major")!, tuning([40, 45, 50], "lute"))).toThrow(
      "No voicing rules for the instrument lute",
    );
    expect(rulesFor("bass", 3)).toMatchObject({ fewest: 3, most: 3 });
  });
});

describe("the first voicing alone", () => {
  // The chart draws only each chord's first voicing; the shortcut must answer what the whole search puts first.
  const chords = chordList().filter((c) => c.kind.tier !== undefined);
  it.each([
    ["standard", STANDARD],
    ["half a step down", tuning([39, 44, 49, 54, 58, 63])],
    ["standard with capo 5", tuning([45, 50, 55, 60, 64, 69])],
    ["standard an octave down", tuning([28, 33, 38, 43, 47, 52])],
    ["drop D", DROP_D],
    ["seven strings", SEVEN],
    ["open G", tuning([38, 43, 50, 55, 59, 62])],
    ["bass", tuning([28, 33, 38, 43], "bass")],
    ["standard on a ukulele's rules", tuning([40, 45, 50, 55, 59, 64], "ukulele")],
  ])("in %s tuning, for every chord of the chart", (_, t) => {
    clearVoicingCache();
    const firsts = chords.map((c) => firstVoicingOf(c, t));
    clearVoicingCache();
    const searched = chords.map((c) => voicingsOf(c, t)[0] ?? null);
    expect(firsts).toEqual(searched);
    expect(chords.map((c) => chartVoicingOf(c, t))).toEqual(searched);
  });

  it.each([["C:major", 4], ["D:seventh", 6], ["A:minor", 7]])("of %s over the pitch class %i", (id, bass) => {
    clearVoicingCache();
    const first = firstVoicingOf(chordById(id)!, STANDARD, bass);
    clearVoicingCache();
    const searched = voicingsOf(chordById(id)!, STANDARD, bass)[0] ?? null;
    expect(first).toEqual(searched);
    expect(chartVoicingOf(chordById(id)!, STANDARD, bass)).toEqual(searched);
  });
});

describe("the shipped table", () => {
  it("holds 504 voicings, each valid in standard tuning and fingered by the rule", () => {
    let count = 0;
    for (const kind of chartKindIds()) {
      expect(SHIPPED_FRETS[kind], kind).toBeDefined();
      SHIPPED_FRETS[kind].split(" ").forEach((text, pc) => {
        const v = shippedVoicing(ROOT_NAMES[pc], kind)!;
        expect(formatFrets(v.frets)).toBe(text);
        expect(v.fingers).toEqual(fingering(parseFrets(text)));
        expect(isValidVoicing(v, chordById(`${ROOT_NAMES[pc]}:${kind}`)!, STANDARD), `${kind} ${text}`).toBe(true);
        count++;
      });
    }
    expect(count).toBe(504);
    expect(shippedVoicing("C", "7#11")).toBeUndefined();
  });
});

describe("fingering", () => {
  it.each([
    ["x32010", "x32x1x"],
    ["133211", "134211"],
    ["x13331", "x12341"],
    ["320003", "21xxx3"],
    ["x02220", "xx123x"],
    ["022000", "x12xxx"],
    ["x.x.10.12.13.12", "xx1243"],
    ["000000", "xxxxxx"],
  ])("%s is fingered %s", (frets, fingers) =>
    expect(formatFrets(fingering(parseFrets(frets))!).replace(/\./g, "")).toBe(fingers),
  );

  it.each(["1357xx", "x1234x5"])("%s cannot be fingered", (frets) =>
    expect(fingering(parseFrets(frets))).toBeUndefined(),
  );
});

describe("ranking and sounding", () => {
  it("prefers more strings, then fewer fingers, then lower frets", () => {
    const v = (frets: string) => ({ frets: parseFrets(frets), fingers: fingering(parseFrets(frets))! });
    expect(compareVoicings(v("x32010"), v("xx2010"))).toBeLessThan(0);
    expect(compareVoicings(v("022000"), v("022100"))).toBeLessThan(0);
    expect(compareVoicings(v("x35553"), v("x3555x"))).toBeLessThan(0);
  });

  it("strums and arpeggiates, strings counted from the highest", () => {
    const c = voicingsOf(chordById("C:major")!, STANDARD)[0];
    expect(strumNotes(c, STANDARD)).toEqual([
      { key: 48, string: 5, velocity: 100, offsetMs: 0, lengthMs: 2000 },
      { key: 52, string: 4, velocity: 100, offsetMs: 25, lengthMs: 2000 },
      { key: 55, string: 3, velocity: 100, offsetMs: 50, lengthMs: 2000 },
      { key: 60, string: 2, velocity: 100, offsetMs: 75, lengthMs: 2000 },
      { key: 64, string: 1, velocity: 100, offsetMs: 100, lengthMs: 2000 },
    ]);
    const arp = arpeggioNotes(c, STANDARD);
    expect(arp.map((n) => [n.offsetMs, n.lengthMs])).toEqual([[0, 2000], [250, 1750], [500, 1500], [750, 1250], [1000, 1000]]);
  });
});
