import { model, Settings } from "@coderline/alphatab";
import { readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import { collectOthers, drumLookupFor, fillWithRests, toNotationModel } from "./notation_model";
import { notationStyle } from "./notation_style";
import { PERCUSSION_TABLE } from "./percussion_table";
import { beatsOf, scoreFromTex } from "./test_scores";

describe("fillWithRests", () => {
  test.each([
    { name: "7/8 from a quarter", sig: { num: 7, den: 8 }, first: 4, values: [4, 2, 8], starts: [0, 960, 2880] },
    { name: "4/4 from a whole", sig: { num: 4, den: 4 }, first: 1, values: [1], starts: [0] },
    { name: "3/4 from an eighth", sig: { num: 3, den: 4 }, first: 8, values: [8, 2, 8], starts: [0, 480, 2400] },
    { name: "a zero denominator reads as 4/4", sig: { num: 3, den: 0 }, first: 1, values: [1], starts: [0] },
    { name: "a negative numerator reads as 4/4", sig: { num: -2, den: 4 }, first: 2, values: [2, 2], starts: [0, 1920] },
    { name: "a zero note value starts from a whole", sig: { num: 2, den: 4 }, first: 0, values: [2], starts: [0] },
    { name: "a double whole is halved to fit", sig: { num: 4, den: 4 }, first: 0.5, values: [1], starts: [0] },
  ])("$name", ({ sig, first, values, starts }) => {
    const rests = fillWithRests(sig, first, 7680);
    expect(rests.map((r) => r.duration)).toEqual(values);
    expect(rests.map((r) => r.start)).toEqual(starts);
    expect(rests.map((r) => r.tick)).toEqual(starts.map((s) => s + 7680));
    expect(rests.every((r) => r.rest && r.notes.length === 0 && r.dynamic === "f" && r.dots === 0 && r.grace === null)).toBe(true);
  });

  test("an empty 7/8 bar is filled in voice 0 of the model", () => {
    const score = scoreFromTex(String.raw`\ts (7 8) :4 r | 3.3 3.3 3.3 3.3 3.3 3.3 3.3`);
    const beat = beatsOf(score)[0][0];
    beat.isEmpty = true;
    score.finish(new Settings());
    const bar = toNotationModel(score).tracks[0].bars[0];
    expect(bar.voices.map((v) => v.index)).toEqual([0]);
    expect(bar.voices[0].beats.map((b) => [b.duration, b.start])).toEqual([[4, 0], [2, 960], [8, 2880]]);
  });
});

describe("collectOthers", () => {
  const score = scoreFromTex(String.raw`3.3 | 3.3 4.3 | 3.1`);
  const [[single], [first, second], [high]] = beatsOf(score);

  test.each([
    { fret: 14, shape: model.BarreShape.Full, text: "B XIV" },
    { fret: 5, shape: model.BarreShape.Half, text: "1/2B V" },
    { fret: 12, shape: model.BarreShape.Full, text: "B XII" },
    { fret: 13, shape: model.BarreShape.Full, text: "B XIII" },
    { fret: 20, shape: model.BarreShape.Full, text: "B XX" },
    { fret: 24, shape: model.BarreShape.Full, text: "B XXIV" },
    { fret: 99, shape: model.BarreShape.Full, text: "B XXXXXXXXXIX" },
    { fret: 4_000_000, shape: model.BarreShape.Full, text: "B 4000000" },
  ])("barre at fret $fret reads $text", ({ fret, shape, text }) => {
    single.barreFret = fret;
    single.barreShape = shape;
    expect(collectOthers(single, 6)).toEqual([{ kind: "barre", text }]);
    single.barreFret = 0;
  });

  test("order, de-duplication, timer and string numbers", () => {
    first.notes.push(second.notes[0]);
    for (const note of first.notes) note.ornament = model.NoteOrnament.Turn;
    first.fade = model.FadeType.VolumeSwell;
    first.wahPedal = model.WahPedal.Closed;
    first.golpe = model.GolpeType.Thumb;
    first.showTimer = true;
    first.timer = 83_500;
    first.rasgueado = model.Rasgueado.Ii;
    first.notes[0].isLeftHandTapped = true;
    first.notes[1].slideOutType = model.SlideOutType.PickSlideUp;
    first.notes[1].showStringNumber = true;
    expect(collectOthers(first, 6)).toEqual([
      { kind: "rasgueado", text: "rasg." },
      { kind: "fade", text: "vol. swell" },
      { kind: "wah", text: "+" },
      { kind: "golpe", text: "golpe" },
      { kind: "timer", text: "1:23" },
      { kind: "ornament", text: "turn" },
      { kind: "leftHandTap", text: "L.H. tap" },
      { kind: "pickScrape", text: "P.S." },
      { kind: "stringNumber", text: "\u2462" },
    ]);
    high.notes[0].showStringNumber = true;
    expect(collectOthers(high, 6)).toEqual([{ kind: "stringNumber", text: "\u2460" }]);
  });
});

describe("toNotationModel", () => {
  test("master bars: tempos, endings, directions, the beaming rule in force", () => {
    const score = scoreFromTex(String.raw`\tempo 120 3.3.1 | 3.3.1 | 3.3.1 | 3.3.1`);
    const [a, b, c, d] = score.masterBars;
    const tempo = a.tempoAutomations[0];
    tempo.isVisible = false;
    const volume = new model.Automation();
    volume.type = model.AutomationType.Volume;
    a.tempoAutomations.push(volume);
    a.alternateEndings = 0b101;
    b.directions = new Set([model.Direction.JumpDaCapo, model.Direction.TargetFine]);
    a.beamingRules = new model.BeamingRules();
    a.beamingRules.groups.set(model.Duration.Eighth, [3, 3, 2]);
    c.beamingRules = new model.BeamingRules();
    c.beamingRules.groups.set(model.Duration.Eighth, []);
    d.tripletFeel = model.TripletFeel.Dotted8th;
    const bars = toNotationModel(score).masterBars;
    expect(bars[0].tempos).toEqual([{ bpm: 120, text: tempo.text, position: 0, visible: false, linear: tempo.isLinear }]);
    expect(bars[0].endings).toEqual([1, 3]);
    expect(bars[1].directions).toEqual(["fine", "daCapo"]);
    expect(bars.map((bar) => bar.beaming)).toEqual([
      { unit: 8, groups: [3, 3, 2] }, { unit: 8, groups: [3, 3, 2] }, null, null,
    ]);
    expect(bars[3].tripletFeel).toBe("dotted8th");
  });

  test("notes: spelling, clamped pitch, legato direction, strings from the lowest", () => {
    const score = scoreFromTex(String.raw`5.3 3.3 | 0.6`);
    const [[hammer, target], [open]] = beatsOf(score);
    hammer.notes[0].isHammerPullOrigin = true;
    hammer.notes[0].hammerPullDestination = target.notes[0];
    target.notes[0].hammerPullOrigin = hammer.notes[0];
    hammer.notes[0].accidentalMode = model.NoteAccidentalMode.Default;
    target.notes[0].accidentalMode = model.NoteAccidentalMode.ForceNone;
    open.notes[0].fret = 500;
    const track = toNotationModel(score).tracks[0];
    const [n1, n2] = track.bars[0].voices[0].beats.map((b) => b.notes[0]);
    expect([n1.legato, n1.spelling, n2.legatoFrom, n2.spelling]).toEqual(["pull", null, true, "none"]);
    // alphaTex counts strings from the highest; the model from the lowest.
    expect(n1.string).toBe(3);
    expect(track.bars[1].voices[0].beats[0].notes[0]).toMatchObject({ string: 0, pitch: 127 });
    expect(track.strings).toEqual([...score.tracks[0].staves[0].tuning].reverse());
    expect(track.strings[0]).toBeLessThan(track.strings[5]);
  });

  test("the moved notes map is read, not the score changed", () => {
    const score = scoreFromTex("3.3 5.2");
    const [[beat]] = beatsOf(score);
    const verdict = { string: 4 };
    const track = toNotationModel(score, new Map([[beat.notes[0], verdict]])).tracks[0];
    expect(track.bars[0].voices[0].beats[0].notes[0].moved).toBe(verdict);
    expect(track.bars[0].voices[0].beats[1].notes[0].moved).toBeNull();
  });
});

describe("drums", () => {
  test("the built-in table holds the 94 listed rows", () => {
    const listed = readFileSync(new URL("./percussion_rows.txt", import.meta.url), "utf8").trim().split("\n");
    expect(listed).toHaveLength(94);
    expect(PERCUSSION_TABLE.size).toBe(94);
    for (const row of listed) {
      const [n, line, black, half, whole, symbol, placement] = row.trim().split(/\s+/);
      const technique = symbol ? { symbol, placement } : null;
      const dash = (name: string) => (name === "-" ? null : name);
      expect(PERCUSSION_TABLE.get(Number(n)), row).toEqual({
        line: Number(line), heads: { black: dash(black), half: dash(half), whole: dash(whole) }, technique,
      });
    }
  });

  test("own articulations first, then the table, else none", () => {
    const track = new model.Track();
    const own = new model.InstrumentArticulation();
    own.staffLine = 100.4;
    own.noteHeadDefault = model.MusicFontSymbol.NoteheadNull;
    own.noteHeadHalf = model.MusicFontSymbol.NoteheadXHalf;
    own.noteHeadWhole = model.MusicFontSymbol.NoteheadSquareWhite;
    own.techniqueSymbol = model.MusicFontSymbol.PictEdgeOfCymbal;
    own.techniqueSymbolPlacement = 9 as model.TechniqueSymbolPlacement;
    track.percussionArticulations.push(own);
    const lookup = drumLookupFor(track);
    expect(lookup(0)).toEqual({
      line: 40, heads: { black: null, half: "noteheadXHalf", whole: "noteheadWhole" },
      technique: { symbol: "pictEdgeOfCymbal", placement: "above" },
    });
    expect(lookup(38)).toEqual(PERCUSSION_TABLE.get(38));
    expect([lookup(200), lookup(-1), lookup(1)]).toEqual([null, null, null]);
  });
});

describe("notationStyle", () => {
  test("without a stylesheet multi-rests, dynamics and the dotted tempo are off", () => {
    const style = notationStyle(null);
    expect([style.multirests, style.dynamics, style.dottedTempo]).toEqual([false, false, false]);
    expect({ ...style, multirests: true, dynamics: true, dottedTempo: true }).toEqual(notationStyle([]));
  });

  test("keys are read only with the value types they take", () => {
    const style = notationStyle([
      { key: "StandardNotation/hideDynamics", value: true },
      { key: "Global/allowMultirests", value: 1 },
      { key: "System/ExtendedBarLines", value: true },
      { key: "System/barIndexDrawType", value: 1 },
      { key: "TablatureNotation/tabRhythmPlacementVoice1", value: 0 },
      { key: "TablatureNotation/tabRhythmPlacementVoice2", value: 2 },
      { key: "TablatureNotation/tabRhythmPlacementVoice3", value: 7 },
      { key: "Something/palmMuteExtendSymbolLinesOnRest", value: 3 },
      { key: "Tab/PALMMUTEExtendSymbolLinesOnRest", value: false },
      { key: "Other/palmMuteExtendSymbolLinesOnRest", value: true },
    ]);
    expect(style.dynamics).toBe(false);
    expect(style.multirests).toBe(true);
    expect(style.barLinesThrough).toBe(true);
    expect(style.barNumbers).toBe("lineStart");
    expect(style.rhythm).toEqual(["none", "above", "above", "above"]);
    expect(style.spansOverRests).toEqual({ palmMute: false, letRing: true, rasgueado: true, pickScrape: true });
  });
});
