import { describe, expect, test } from "vitest";
import type { DrawCommand } from "./draw_command";
import type { LaidOutLine } from "./layout_types";
import type { NotationModel } from "./model";
import { dynamicsShown } from "./notation_decorations";
import { toNotationModel } from "./notation_model";
import { layOutTrack } from "./score_layout";
import { scoreFromTex } from "./test_scores";

const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;
const NOTES = [{ kind: "standard" as const, staff: 0 }];

function modelOf(tex: string, edit?: (model: NotationModel) => void): NotationModel {
  const model = toNotationModel(scoreFromTex(tex), new Map(), []);
  edit?.(model);
  return model;
}

const notesOf = (model: NotationModel, width = 3000): LaidOutLine[] => layOutTrack(model, 0, width, measure, NOTES);
const arcs = (line: LaidOutLine) => line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "path" }> => g.kind === "path" && g.fill === true && g.d.includes("Q"));
/** Whether an arc bulges up: its first control point lies above its start. */
const bulgesUp = (arc: Extract<DrawCommand, { kind: "path" }>) => {
  const numbers = arc.d.match(/-?[\d.]+/g)!.map(Number);
  return numbers[3] < numbers[1];
};

describe("dynamics", () => {
  test("the first f is not shown; a change to p and back to f shows both", () => {
    const model = modelOf(":4 3.3 3.3 3.3 3.3", (m) => {
      const beats = m.tracks[0].staves[0].bars[0].voices[0].beats;
      ["f", "p", "p", "f"].forEach((d, i) => (beats[i].dynamic = d));
    });
    const beats = model.tracks[0].staves[0].bars[0].voices[0].beats;
    expect([...dynamicsShown(model.tracks[0])].map(([beat, d]) => [beats.indexOf(beat), d])).toEqual([[1, "p"], [3, "f"]]);
    const [line] = notesOf(model);
    expect(line.rows.filter((r) => r.kind === "dynamic")).toHaveLength(2);
  });
});

describe("ties", () => {
  test("three tied heads with stems up: the top tie curves above, the other two below", () => {
    const model = modelOf(":2 (3.3 5.4 5.5) (3.3 5.4 5.5)", (m) => {
      const [a, b] = m.tracks[0].staves[0].bars[0].voices[0].beats;
      a.notes.forEach((n) => (n.tieTo = true));
      b.notes.forEach((n) => (n.tieFrom = true));
    });
    const [line] = notesOf(model);
    expect(arcs(line).map(bulgesUp).sort()).toEqual([false, false, true]);
  });

  test("a tie off the line's end runs to its edge and arrives on the next line from 2.5 spaces before the note", () => {
    const bars = Array(6).fill("3.3.4 3.3 3.3 3.3").join(" | ");
    const model = modelOf(bars, (m) => {
      for (const bar of m.tracks[0].staves[0].bars) {
        const beats = bar.voices[0].beats;
        beats[3].notes[0].tieTo = true;
      }
      for (const bar of m.tracks[0].staves[0].bars.slice(1)) bar.voices[0].beats[0].notes[0].tieFrom = true;
    });
    const lines = notesOf(model, 500);
    expect(lines.length).toBeGreaterThan(1);
    const ends = arcs(lines[0]).map((a) => a.d.match(/-?[\d.]+/g)!.map(Number)[4]);
    expect(Math.max(...ends)).toBeCloseTo(lines[0].width, 1);
    const firstX = lines[1].beats[0].x;
    const incoming = arcs(lines[1]).map((a) => a.d.match(/-?[\d.]+/g)!.map(Number)).filter((n) => n[4] < firstX);
    expect(incoming).toHaveLength(1);
    expect(incoming[0][4] - incoming[0][0]).toBeCloseTo(20, 6);
  });
});

describe("marks on the staff", () => {
  test("staccato on the middle line moves off the line into the space below", () => {
    const model = modelOf(":4 3.3 r r r", (m) => {
      const note = m.tracks[0].staves[0].bars[0].voices[0].beats[0].notes[0];
      note.pitch = 71;
      note.staccato = true;
    });
    const [line] = notesOf(model);
    const dot = line.glyphs.find((g): g is Extract<DrawCommand, { kind: "music" }> => g.kind === "music" && g.name.startsWith("articStaccato"))!;
    expect(dot.name).toBe("articStaccatoBelow");
    // Its centre sits in a space: an odd number of half spaces.
    const centre = (dot.y - (-0.336 / 2) * 8) / 4;
    expect(Math.abs(Math.round(centre) % 2)).toBe(1);
  });

  test("an 8va over two bars draws its glyph, a dashed line to the second bar's content end and a downward hook", () => {
    const model = modelOf(":4 3.3 3.3 3.3 3.3 | 3.3 3.3 3.3 3.3", (m) => {
      for (const bar of m.tracks[0].staves[0].bars) for (const beat of bar.voices[0].beats) beat.ottava = "8va";
    });
    const [line] = notesOf(model);
    expect(line.glyphs.filter((g) => g.kind === "music" && g.name === "ottavaAlta")).toHaveLength(1);
    const dashed = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "line" }> => g.kind === "line" && g.dashed === true);
    expect(dashed).toHaveLength(1);
    const bar = line.bars[1];
    expect(dashed[0].x2).toBeCloseTo(bar.x + bar.width - 6 - 6, 6);
    const hook = line.glyphs.find((g): g is Extract<DrawCommand, { kind: "line" }> => g.kind === "line" && g.x1 === dashed[0].x2 && g.x2 === dashed[0].x2)!;
    expect(hook.y2).toBeGreaterThan(hook.y1);
  });

  test("hammer-ons slur the chain once with a label per step", () => {
    const [line] = notesOf(modelOf(":8 5.3{h} 7.3{h} 5.3 r.8 r.2"));
    expect(arcs(line)).toHaveLength(1);
    expect(line.rows.filter((r) => r.kind === "legato")).toHaveLength(2);
  });

  test("a prebend of a whole tone on G4 shows a small parenthesised A4 before the note; a bend a small head after it", () => {
    const small = (edit: (note: NotationModel["tracks"][number]["staves"][number]["bars"][number]["voices"][number]["beats"][number]["notes"][number]) => void) => {
      const model = modelOf(":4 3.3 r r r", (m) => {
        const note = m.tracks[0].staves[0].bars[0].voices[0].beats[0].notes[0];
        note.pitch = 67;
        edit(note);
      });
      const [line] = notesOf(model);
      const head = line.glyphs.find((g): g is Extract<DrawCommand, { kind: "music" }> => g.kind === "music" && g.name === "noteheadBlack" && g.size === 32)!;
      const heads = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "music" }> => g.kind === "music" && g.name === "noteheadBlack" && g.size < 32);
      const parens = line.glyphs.filter((g) => g.kind === "music" && g.name.startsWith("noteheadParenthesis"));
      return { head, heads, parens };
    };
    const prebend = small((n) => (n.bend = { kind: "prebend", points: [{ offset: 0, value: 4 }, { offset: 60, value: 4 }] }));
    expect(prebend.heads).toHaveLength(1);
    expect(prebend.heads[0].y).toBe(5 * 4);
    expect(prebend.heads[0].x).toBeLessThan(prebend.head.x);
    expect(prebend.parens).toHaveLength(2);
    const bend = small((n) => (n.bend = { kind: "bend", points: [{ offset: 0, value: 0 }, { offset: 60, value: 4 }] }));
    expect(bend.heads.map((h) => [h.y, h.x > bend.head.x])).toEqual([[5 * 4, true]]);
    expect(bend.parens).toHaveLength(0);
  });
});
