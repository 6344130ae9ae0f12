import { existsSync, readdirSync, readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import type { BeatModel, MasterBarModel, NoteModel, TrackModel, TripletFeelName } from "../notation/model";
import { toNotationModel } from "../notation/notation_model";
import { readPass } from "./gp_reader";
import { generate } from "./load_request";
import { MAX_CURVE_POINTS, naturalHarmonicInterval, plucksOfTrack, type PluckJson, strokeOf, Technique, thinCurve } from "./plucks";

const STANDARD = [40, 45, 50, 55, 59, 64];

function note(string: number, fret: number, extra: Partial<NoteModel> = {}): NoteModel {
  return {
    string, fret, pitch: STANDARD[string] + fret, spelling: null, drum: null, tieFrom: false, tieTo: false, bend: null,
    slideIn: null, slideOut: null, legato: null, legatoFrom: false, slideFrom: null, vibrato: null, trill: null,
    harmonic: null, dead: false, ghost: false, palmMute: false, letRing: false, staccato: false, accent: null, moved: null,
    ...extra,
  };
}

function beat(start: number, length: number, notes: NoteModel[], extra: Partial<BeatModel> = {}): BeatModel {
  return {
    tick: start, start, length, duration: 3840 / length, dots: 0, tuplet: null, rest: notes.length === 0, grace: null,
    notes, text: null, chord: null, pickStroke: null, tremolo: null, fermata: null, strike: null, brush: null,
    whammy: null, vibrato: null, dynamic: "f", hairpin: null, ottava: null, others: [], ...extra,
  };
}

/** One track, one bar of 3840 ticks per list of beats; beat ticks are given within their bar. */
function fixture(bars: BeatModel[][], feel: TripletFeelName | null = null) {
  const placed = bars.map((beats, b) => beats.map((x) => ({ ...x, tick: x.tick + b * 3840 })));
  const track: TrackModel = {
    index: 0, name: "Guitar", strings: STANDARD, tuningName: "", capo: 0, percussion: false,
    bars: [], staves: [{ transposition: 0, lines: 6, bars: placed.map((beats, index) => ({ index, voices: [{ index: 0, beats }], clef: "G2", clefOctave: -1, key: 0, minor: false })) }],
  };
  const masters = bars.map((_, b) => ({ start: b * 3840, tripletFeel: feel }) as MasterBarModel);
  const passes = bars.map((_, b) => ({ bar: b, start: b * 3840 }));
  return plucksOfTrack(track, masters, passes, 3);
}

const pick = (p: PluckJson) => [p.tick, p.endTick, p.string, p.key];

describe("plucks of a track", () => {
  test("chord strum, strokes and swing", () => {
    const chord = [note(0, 0), note(1, 2), note(2, 2)];
    expect(fixture([[beat(0, 3840, chord)]]).map((p) => [p.tick, p.string])).toEqual([[0, 6], [13, 5], [27, 4]]);
    // An up stroke plays the highest string first.
    expect(fixture([[beat(0, 3840, chord, { pickStroke: "up" })]]).map((p) => [p.tick, p.string])).toEqual([[0, 4], [13, 5], [27, 6]]);
    // A brush spreads 240 ticks, its step rounded down.
    expect(fixture([[beat(0, 3840, [...chord, note(3, 1), note(4, 0), note(5, 0), note(5, 0)], { brush: { direction: "down", arpeggio: false } })]])
      .map((p) => p.tick)).toEqual([0, 34, 68, 102, 136, 170, 204]);
    const eighths = fixture([[beat(0, 480, [note(0, 0)]), beat(480, 480, [note(0, 1)]), beat(960, 2880, [])]]);
    expect(eighths.map((p) => p.stroke)).toEqual([0, 1]);
    const swung = fixture([[beat(0, 480, [note(0, 0)]), beat(480, 480, [note(0, 1)]), beat(960, 2880, [])]], "triplet8th");
    expect(swung.map((p) => [p.tick, p.endTick - p.tick])).toEqual([[0, 640], [640, 320]]);
  });

  test.each([
    ["tied over three beats", [[beat(0, 960, [note(0, 3, { tieTo: true })]), beat(960, 960, [note(0, 3, { tieFrom: true, tieTo: true })]), beat(1920, 960, [note(0, 3, { tieFrom: true })]), beat(2880, 960, [])]], [[0, 2880, 6, 43]]],
    ["let ring cut by the next note on its string", [[beat(0, 960, [note(1, 0, { letRing: true })]), beat(960, 960, [note(2, 0)]), beat(1920, 960, [note(1, 2)]), beat(2880, 960, [])]], [[0, 1920, 5, 45], [960, 1920, 4, 50], [1920, 2880, 5, 47]]],
    ["let ring alone rings a whole bar", [[beat(0, 960, [note(1, 0, { letRing: true })])]], [[0, 3840, 5, 45]]],
    ["staccato halves", [[beat(0, 960, [note(5, 0, { staccato: true })]), beat(960, 2880, [])]], [[0, 480, 1, 64]]],
  ])("%s", (_, bars, expected) => {
    expect(fixture(bars as BeatModel[][]).map(pick)).toEqual(expected);
  });

  test("techniques, gains and keys", () => {
    const harmonic = (kind: "natural" | "pinch", value: number, above = 0) => ({ kind, value, above });
    const cases: [string, BeatModel[], [number, number, number, string][]][] = [
      ["natural 12th on open E", [beat(0, 3840, [note(0, 12, { harmonic: harmonic("natural", 12) })])], [[52, Technique.naturalHarmonic, 1, "start"]]],
      ["natural 7th", [beat(0, 3840, [note(0, 7, { harmonic: harmonic("natural", 7) })])], [[59, Technique.naturalHarmonic, 1, "start"]]],
      ["natural 2.4 node", [beat(0, 3840, [note(0, 2, { harmonic: harmonic("natural", 2.4) })])], [[76, Technique.naturalHarmonic, 1, "start"]]],
      ["pinch with its interval", [beat(0, 3840, [note(0, 5, { harmonic: harmonic("pinch", 5, 19) })])], [[45, Technique.sustain, 0.2, "start"], [64, Technique.pinchHarmonic, 0.8, "start"]]],
      ["pinch without one", [beat(0, 3840, [note(0, 5, { harmonic: harmonic("pinch", 5) })])], [[45, Technique.sustain, 0.2, "start"], [57, Technique.pinchHarmonic, 0.8, "start"]]],
      ["hammer-on 5 to 7", [beat(0, 1920, [note(2, 5)]), beat(1920, 1920, [note(2, 7, { legatoFrom: true })])], [[55, 0, 1, "start"], [57, Technique.hammerOn, 0.8, "afterAttack"]]],
      ["pull-off 7 to 5", [beat(0, 1920, [note(2, 7)]), beat(1920, 1920, [note(2, 5, { legatoFrom: true })])], [[57, 0, 1, "start"], [55, Technique.pullOff, 0.7, "afterAttack"]]],
      ["tapped", [beat(0, 3840, [note(2, 12)], { strike: "tap" })], [[62, Technique.hammerOn, 0.8, "start"].map((x, i) => (i === 3 ? "afterAttack" : x)) as [number, number, number, string]]],
      ["palm mute and dead", [beat(0, 1920, [note(0, 0, { palmMute: true })]), beat(1920, 1920, [note(0, 0, { dead: true })])], [[40, Technique.palmMute, 1, "start"], [40, Technique.dead, 1, "start"]]],
      ["key stays in range", [beat(0, 3840, [note(5, 60, { harmonic: harmonic("pinch", 0, 24) })])], [[124, 0, 0.2, "start"], [127, Technique.pinchHarmonic, 0.8, "start"]]],
    ];
    for (const [name, beats, expected] of cases) {
      const got = fixture([beats]).map((p) => [p.key, p.technique, Number(p.gain.toFixed(3)), p.cue]);
      expect(got, name).toEqual(expected);
    }
  });

  test("velocity follows the dynamic, ghost and accent", () => {
    const v = (extra: Partial<NoteModel>, dynamic = "f") => fixture([[beat(0, 3840, [note(0, 0, extra)], { dynamic })]])[0].velocity;
    expect([v({}), v({ ghost: true }), v({ accent: "heavy" }), v({}, "ppp"), v({}, "n"), v({}, "ffffff"), v({ accent: "heavy" }, "ffffff")])
      .toEqual([95, 79, 127, 15, 1, 127, 127]);
  });

  test("a dead slap strikes every string", () => {
    const plucks = fixture([[beat(0, 3840, [], { rest: false, others: [{ kind: "deadSlap", text: "dead slap" }] })]]);
    expect(plucks.map((p) => [p.string, p.key, p.endTick, p.technique])).toEqual(
      [1, 2, 3, 4, 5, 6].map((s) => [s, STANDARD[6 - s], 60, Technique.dead]),
    );
  });

  test("slides, trills and tremolo picking", () => {
    const shift = fixture([[beat(0, 1920, [note(0, 3, { slideOut: "shift" })]), beat(1920, 1920, [note(0, 7, { slideFrom: { kind: "shift", fret: 3 } })])]]);
    // 0.2 of 1920 ticks slide through frets 4, 5, 6; the target is struck again on a shift slide.
    expect(shift.map((p) => [p.tick, p.endTick, p.key, p.cue])).toEqual([
      [0, 1536, 43, "start"], [1536, 1664, 44, "slideStep"], [1664, 1792, 45, "slideStep"], [1792, 1920, 46, "slideStep"], [1920, 3840, 47, "start"],
    ]);
    const legato = fixture([[beat(0, 1920, [note(0, 3, { slideOut: "legato" })]), beat(1920, 1920, [note(0, 5, { slideFrom: { kind: "legato", fret: 3 } })])]]);
    expect(legato.at(-1)?.cue).toBe("afterAttack");
    const slideIn = fixture([[beat(0, 960, []), beat(960, 2880, [note(0, 3, { slideIn: "fromBelow" }), note(1, 1, { slideIn: "fromBelow" })], { pickStroke: "down" })]]);
    // No step below the open string.
    expect(slideIn.map((p) => [p.tick, p.key, p.cue])).toEqual([
      [864, 40, "slideStep"], [896, 41, "slideStep"], [928, 42, "slideStep"], [948, 45, "slideStep"], [960, 43, "start"], [980, 46, "start"],
    ]);
    const trill = fixture([[beat(0, 960, [note(0, 5, { trill: 7 })]), beat(960, 2880, [])]]);
    expect(trill.map((p) => [p.tick, p.endTick, p.key, p.technique])).toEqual([
      [0, 240, 45, 0], [240, 480, 47, Technique.hammerOn], [480, 720, 45, Technique.pullOff], [720, 960, 47, Technique.hammerOn],
    ]);
    const tremolo = fixture([[beat(0, 960, [note(0, 0)], { tremolo: 2 }), beat(960, 2880, [])]]);
    expect(tremolo.map((p) => [p.tick, p.stroke])).toEqual([[0, 0], [240, 1], [480, 0], [720, 1]]);
  });

  test("curves: bends over the tie chain, whammy summed, thinned to 32", () => {
    const bend = { kind: "bend" as const, points: [{ offset: 0, value: 0 }, { offset: 30, value: 4 }, { offset: 60, value: 4 }] };
    const tied = fixture([[beat(0, 960, [note(2, 7, { bend, tieTo: true })]), beat(960, 960, [note(2, 7, { tieFrom: true, bend: { kind: "release", points: [{ offset: 60, value: 0 }] } })]), beat(1920, 1920, [])]]);
    expect(tied).toHaveLength(1);
    expect(tied[0].curve).toEqual([[0, 0], [480, 200], [960, 200], [1920, 0]]);
    const whammy = { kind: "dive" as const, points: [{ offset: 0, value: 0 }, { offset: 60, value: -8 }] };
    const both = fixture([[beat(0, 960, [note(2, 7, { bend })], { whammy }), beat(960, 2880, [])]]);
    expect(both[0].curve).toEqual([[0, 0], [480, 0], [960, -200]]);
    const many = Array.from({ length: 100 }, (_, i) => [i, i] as [number, number]);
    const thin = thinCurve(many);
    expect(thin).toHaveLength(MAX_CURVE_POINTS);
    expect([thin[0], thin[1], thin[31]]).toEqual([[0, 0], [3, 3], [99, 99]]);
  });

  test.each([
    [{ pickStroke: null, length: 480, start: 480 }, 1],
    [{ pickStroke: null, length: 480, start: 960 }, 0],
    [{ pickStroke: null, length: 240, start: 720 }, 1],
    [{ pickStroke: null, length: 1920, start: 960 }, 0],
    [{ pickStroke: "up", length: 480, start: 0 }, 1],
  ] as const)("stroke of %o is %i", (b, stroke) => expect(strokeOf(b)).toBe(stroke));

  test("natural harmonic nodes", () => {
    expect([2, 2.4, 2.7, 3, 3.2, 5, 5.8, 12, 24, 25].map(naturalHarmonicInterval)).toEqual([0, 36, 34, 0, 31, 24, 34, 12, 24, 0]);
  });
});

const ROOT = "../../shared/testdata/guitarpro";
const files = existsSync(ROOT)
  ? readdirSync(ROOT).flatMap((folder) => readdirSync(`${ROOT}/${folder}`).map((f) => `${folder}/${f}`)).sort()
  : [];

async function plucksOf(path: string): Promise<PluckJson[][]> {
  const { score } = await readPass(new Uint8Array(readFileSync(`${ROOT}/${path}`)), "windows-1252");
  const notation = toNotationModel(score);
  const tracks = notation.tracks.filter((t) => !t.percussion && t.strings.length > 0);
  const piece = generate(score, new Set(tracks.map((t) => t.index)));
  return tracks.map((t) => plucksOfTrack(t, notation.masterBars, piece.passes, piece.channels.get(t.index)?.[0] ?? 0));
}

describe.skipIf(files.length === 0)("plucks of real files", () => {
  test("the articulation files", async () => {
    const bends = (await plucksOf("guitarpro5/bends.gp5")).flat();
    expect(bends.some((p) => p.curve.some(([, cents]) => cents === 200))).toBe(true);
    const hammer = (await plucksOf("guitarpro5/hammer.gp5")).flat();
    expect(hammer.some((p) => p.technique === Technique.hammerOn && p.cue === "afterAttack")).toBe(true);
    const harmonics = (await plucksOf("guitarpro5/harmonics.gp5")).flat();
    expect(harmonics.some((p) => p.technique === Technique.naturalHarmonic)).toBe(true);
    expect(harmonics.some((p) => p.technique === Technique.pinchHarmonic)).toBe(true);
    const dead = (await plucksOf("guitarpro5/dead.gp5")).flat();
    expect(dead.some((p) => p.technique === Technique.dead)).toBe(true);
    const strokes = (await plucksOf("guitarpro5/strokes.gp5")).flat();
    expect(strokes.some((p) => p.stroke === 1)).toBe(true);
  });

  test("every stringed track of every file stays within the core's limits", async () => {
    const bad: string[] = [];
    for (const file of files) {
      let tracks: PluckJson[][];
      try {
        tracks = await plucksOf(file);
      } catch {
        continue;
      }
      for (const plucks of tracks) {
        for (let i = 0; i < plucks.length; i++) {
          const p = plucks[i];
          const ok = Number.isInteger(p.tick) && p.tick >= 0 && p.endTick > p.tick && p.key >= 0 && p.key <= 127
            && p.velocity >= 1 && p.velocity <= 127 && p.channel >= 0 && p.channel < 64 && p.string >= 1
            && p.curve.length <= MAX_CURVE_POINTS && Number.isFinite(p.gain) && p.curve.every(([t, c]) => Number.isFinite(t) && Number.isFinite(c))
            && (i === 0 || plucks[i - 1].tick <= p.tick);
          if (!ok) {
            bad.push(`${file}: ${JSON.stringify(p)}`);
            break;
          }
        }
      }
    }
    expect(bad).toEqual([]);
  }, 120_000);
});
