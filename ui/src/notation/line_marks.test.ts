import { describe, expect, test } from "vitest";
import type { DrawCommand } from "./draw_command";
import type { LaidOutLine } from "./layout_types";
import { chordName, tempoShown } from "./line_marks";
import type { NotationModel } from "./model";
import { toNotationModel } from "./notation_model";
import { layOutTrack } from "./score_layout";
import { staffViewsFor } from "./staff_views";
import { scoreFromTex } from "./test_scores";

const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;

function modelOf(tex: string, edit?: (model: NotationModel) => void): NotationModel {
  const model = toNotationModel(scoreFromTex(tex), new Map(), []);
  edit?.(model);
  return model;
}

const texts = (line: LaidOutLine) => line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "text" }> => g.kind === "text").map((g) => g.text);
const kinds = (lines: LaidOutLine[], kind: string) => lines.flatMap((l) => l.rows.filter((r) => r.kind === kind));

describe("tempos", () => {
  test("a repeated tempo without a new text is shown once", () => {
    const model = modelOf("3.3.1 | 3.3.1 | 3.3.1", (m) => {
      m.masterBars[0].tempos = [{ bpm: 120, text: "Moderate", position: 0, visible: true, linear: false }];
      m.masterBars[1].tempos = [{ bpm: 120, text: "Moderate", position: 0, visible: true, linear: false }];
      m.masterBars[2].tempos = [{ bpm: 90, text: "", position: 0.5, visible: true, linear: false }];
    });
    const lines = layOutTrack(model, 0, 3000, measure);
    expect(texts(lines[0]).filter((t) => t.startsWith("= "))).toEqual(["= 120", "= 90"]);
    const [first, second] = kinds(lines, "tempo");
    expect(first.x).toBeCloseTo(lines[0].bars[0].x + 3, 9);
    expect(second.x).toBeCloseTo(lines[0].bars[2].x + lines[0].bars[2].width / 2, 9);
  });

  test("a linear tempo change draws accel up to the next tempo, rall when it falls", () => {
    const spanOf = (to: number) => {
      const model = modelOf("3.3.1 | 3.3.1 | 3.3.1", (m) => {
        m.masterBars[0].tempos = [{ bpm: 120, text: "", position: 0, visible: true, linear: true }];
        m.masterBars[2].tempos = [{ bpm: to, text: "", position: 0, visible: true, linear: false }];
      });
      const [line] = layOutTrack(model, 0, 3000, measure);
      const words = texts(line).filter((t) => t === "accel" || t === "rall");
      const dashed = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "line" }> => g.kind === "line" && g.dashed === true);
      return { words, end: dashed[0]?.x2, next: line.bars[2].x };
    };
    const up = spanOf(160);
    expect(up.words).toEqual(["accel"]);
    expect(up.end).toBeCloseTo(up.next - 6, 9);
    expect(spanOf(90).words).toEqual(["rall"]);
    expect(spanOf(120).words).toEqual([]);
  });

  test.each([
    { sig: [12, 8], dottedTempo: true, shown: { dotted: true, value: 80 } },
    { sig: [6, 8], dottedTempo: true, shown: { dotted: true, value: 80 } },
    { sig: [3, 8], dottedTempo: true, shown: { dotted: false, value: 120 } },
    { sig: [12, 8], dottedTempo: false, shown: { dotted: false, value: 120 } },
    { sig: [12, 4], dottedTempo: true, shown: { dotted: false, value: 120 } },
  ])("$sig at 120 with dotted tempos $dottedTempo", ({ sig, dottedTempo, shown }) => {
    const bar = modelOf("3.3").masterBars[0];
    expect(tempoShown(120, { ...bar, timeSignature: { num: sig[0], den: sig[1] } }, dottedTempo)).toEqual(shown);
  });
});

describe("bar marks", () => {
  test("repeat counts above 2 show at the bar's end, but not before an ending", () => {
    const counts = (tex: string) => layOutTrack(modelOf(tex), 0, 3000, measure).flatMap(texts).filter((t) => t.startsWith("×"));
    expect(counts(String.raw`\ro 3.3.1 | \rc 2 3.3.1 | 3.3.1`)).toEqual([]);
    expect(counts(String.raw`\ro 3.3.1 | \rc 3 3.3.1 | 3.3.1`)).toEqual(["×3"]);
    expect(counts(String.raw`\ro 3.3.1 | \rc 3 3.3.1 | \ae 3 3.3.1`)).toEqual([]);
  });

  test("endings continue on the next line without a left hook", () => {
    const tex = String.raw`${"3.3.16 ".repeat(16)} | \ro \ae (1 2) ${"3.3.16 ".repeat(16)} | \ae (1 2) \rc 2 ${"3.3.16 ".repeat(16)} | \ae 3 3.3.1`;
    const model = modelOf(tex);
    const lines = layOutTrack(model, 0, 700, measure);
    const paths = lines.map((l) => l.glyphs.filter((g): g is Extract<DrawCommand, { kind: "path" }> => g.kind === "path" && !g.fill));
    const endings = lines.map((l) => texts(l).filter((t) => /^\d\./.test(t)));
    const split = endings.findIndex((e, i) => e.includes("1., 2.") && endings[i + 1]?.includes("1., 2."));
    expect(split, `endings ${JSON.stringify(endings)}`).toBeGreaterThanOrEqual(0);
    // A left hook rises from the bottom: its first segment is vertical; a continuation starts along the top.
    const rises = (d: string) => {
      const [m, l1] = d.split("L");
      return Number(m.split(" ")[1]) !== Number(l1.split(" ")[1]);
    };
    expect(paths[split].map((p) => rises(p.d))).toEqual([true]);
    expect(paths[split + 1].map((p) => rises(p.d))).toEqual([false, true]);
  });

  test("a chord's flats and sharps are shown as signs", () => {
    expect(chordName("Bb7#9")).toBe("B♭7♯9");
    expect(chordName("Ebm7b5")).toBe("E♭m7♭5");
    expect(chordName("Abadd9")).toBe("A♭add9");
  });
});

describe("technique spans", () => {
  test.each([
    { name: "rests are spanned", over: true, spans: 1 },
    { name: "rests break the span when not spanned", over: false, spans: 2 },
  ])("palm mute over notes with a rest between: $name", ({ over, spans }) => {
    const model = modelOf(":4 3.3{pm} r 3.3{pm} 3.3{pm}", (m) => (m.style.spansOverRests.palmMute = over));
    const lines = layOutTrack(model, 0, 3000, measure);
    expect(kinds(lines, "palmMute")).toHaveLength(spans);
  });

  test("a palm-muted single note shows the text without a dashed line, a longer one with it", () => {
    const dashed = (tex: string) => layOutTrack(modelOf(tex), 0, 3000, measure)[0].glyphs.filter((g) => g.kind === "line" && g.dashed).length;
    expect(dashed(":4 3.3{pm} 3.3 3.3 3.3")).toBe(0);
    expect(dashed(":4 3.3{pm} 3.3{pm} 3.3 3.3")).toBe(1);
  });
});

describe("vibrato spans", () => {
  const vibratos = (tex: string, notation: "tab" | "notes") => {
    const model = modelOf(tex);
    return layOutTrack(model, 0, 3000, measure, staffViewsFor(notation, model.tracks[0])).flatMap((l) => l.rows.filter((r) => r.kind === "vibrato")).length;
  };
  test.each([
    // The bend mark draws the wiggle of a tied note that holds a bend: no second one on tablature.
    { name: "a tie continuing a bend", tex: ":4 5.3{b (0 4)} -.3{v} 3.3 3.3", tab: 0, notes: 1 },
    { name: "a tie after an unbent note", tex: ":4 5.3 -.3{v} 3.3 3.3", tab: 1, notes: 1 },
    { name: "a bent note of its own", tex: ":4 5.3{b (0 4)} 5.3{v} 3.3 3.3", tab: 1, notes: 1 },
  ])("$name: $tab on tablature, $notes on notes", ({ tex, tab, notes }) => {
    expect(vibratos(tex, "tab")).toBe(tab);
    expect(vibratos(tex, "notes")).toBe(notes);
  });
});

describe("marks at the line's start", () => {
  test("a long chord name on the first beat starts inside the line", () => {
    const model = modelOf(":4 3.3 3.3 3.3 3.3", (m) => (m.tracks[0].staves[0].bars[0].voices[0].beats[0].chord = "Cmaj7sus4add9add11"));
    const [line] = layOutTrack(model, 0, 3000, measure);
    const [chord] = line.rows.filter((r) => r.kind === "chord");
    expect(chord.x).toBe(0);
    expect(line.glyphs.find((g) => g.kind === "text" && g.text === "Cmaj7sus4add9add11")).toMatchObject({ x: 0 });
  });
});

describe("ornaments", () => {
  test.each([
    { text: "turn", glyph: "ornamentTurn" },
    { text: "inv. turn", glyph: "ornamentTurnInverted" },
    { text: "upper mord.", glyph: "ornamentShortTrill" },
    { text: "lower mord.", glyph: "ornamentMordent" },
  ])("$text is drawn as the music font's $glyph, not as text", ({ text, glyph }) => {
    const model = modelOf("3.3 3.3", (m) => (m.tracks[0].bars[0].voices[0].beats[0].others = [{ kind: "ornament", text }]));
    for (const views of [undefined, staffViewsFor("notes", model.tracks[0])]) {
      const [line] = layOutTrack(model, 0, 3000, measure, views);
      expect(texts(line)).not.toContain(text);
      expect(line.glyphs.filter((g) => g.kind === "music" && g.name === glyph)).toHaveLength(1);
      expect(kinds([line], "ornament")).toHaveLength(1);
    }
  });
});
