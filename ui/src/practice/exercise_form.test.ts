import { describe, expect, it, test } from "vitest";
import type { ExerciseRecord } from "./collections";
import type { Tuning } from "../theory/tuning";
import { barCount, canSave, contentOf, formFor, formReducer, knownPattern, rootNames, saveForm, type FormAction, type FormState, type SaveDeps, type TabFile } from "./exercise_form";

const file = (over: Partial<TabFile> = {}): TabFile => ({
  source: { path: "/music/song.gp5" },
  label: "song.gp5",
  title: "Song",
  tracks: [
    { index: 0, name: "Lead", drums: false },
    { index: 1, name: "Drums", drums: true },
    { index: 2, name: "Bass", drums: false },
  ],
  barCount: 8,
  tempos: [96, 96, 140, 140, 140, 140, 140, 140],
  repeats: Array.from({ length: 8 }, (_, i) => ({ repeatStart: i === 0, repeatCount: i === 3 ? 2 : 0, endings: [] })),
  ...over,
});

const run = (actions: FormAction[], start: FormState = formFor({ mode: "new" })) => actions.reduce(formReducer, start);

const exercise = (over: Partial<ExerciseRecord> = {}): ExerciseRecord => ({
  id: "e1",
  name: "Old",
  favorite: false,
  folderId: null,
  createdAt: 1,
  lastPlayedAt: null,
  instructions: "",
  targetBpm: 100,
  currentBpm: 90,
  content: { type: "tab", track: 2, bars: { first: 3, last: 4 } },
  practice: { round: 60, countIn: true },
  fileName: "e1.gp5",
  bestGoodBpm: null,
  routineCount: 0,
  ...over,
});

describe("derived name and target", () => {
  it.each([
    ["a whole tab: its title and first bar's tempo", [{ type: "chooseFile", file: file() }], "Song", 96],
    ["a range: bars and the tempo of its first bar", [{ type: "chooseFile", file: file() }, { type: "setRange", wholeTab: false, from: 3, to: 5 }], "Song Bars 3–5", 140],
    ["one bar", [{ type: "chooseFile", file: file() }, { type: "setRange", wholeTab: false, from: 2, to: 2 }], "Song Bar 2", 96],
    ["no tempo in the first bar", [{ type: "chooseFile", file: file({ tempos: [null, 100] }) }], "Song", 120],
    ["a slow tab is held at 30", [{ type: "chooseFile", file: file({ tempos: [20] }) }], "Song", 30],
    ["chords: known names", [{ type: "setType", kind: "chordChange" }, { type: "addChord", chord: "A:m" }, { type: "addChord", chord: "nonsense" }], "Chords Am", 80],
    ["a scale", [{ type: "setType", kind: "scale" }, { type: "setRoot", root: 9 }, { type: "setPattern", pattern: "dorian" }], "A Dorian", 120],
    ["free metronome", [{ type: "setType", kind: "custom" }], "", 120],
  ] as const)("%s", (_, actions, name, target) => {
    const s = run(actions as unknown as FormAction[]);
    expect([s.name, s.targetBpm]).toEqual([name, target]);
  });

  it("a cleared typed name returns to the derived one, which follows further changes", () => {
    const s = run([
      { type: "chooseFile", file: file() },
      { type: "setName", name: "Mine" },
      { type: "setRange", wholeTab: false, from: 2, to: 3 },
    ]);
    expect(s.name).toBe("Mine");
    const cleared = run([{ type: "setName", name: "  " }, { type: "setRange", wholeTab: false, from: 4, to: 6 }], s);
    expect(cleared.name).toBe("Song Bars 4–6");
    expect(run([{ type: "chooseFile", file: file({ title: "Other" }) }], cleared).name).toBe("Other");
  });

  it("a set target stays", () => {
    const s = run([{ type: "setTarget", bpm: 333 }, { type: "chooseFile", file: file() }]);
    expect(s.targetBpm).toBe(300);
  });
});

describe("form actions", () => {
  it.each([
    ["95 s is 90 s", 95, 90],
    ["10 s is 30 s", 10, 30],
    ["over 300 s is 300 s", 999, 300],
  ])("duration: %s", (_, seconds, round) => {
    expect(run([{ type: "setRound", seconds }]).round).toBe(round);
  });

  it("a seventh chord is not added; moving is clamped", () => {
    const six = run(["C:M", "G:M", "A:m", "F:M", "D:m", "E:m", "B:dim"].map((chord) => ({ type: "addChord", chord }) as FormAction), formFor({ mode: "new", type: "chordChange" }));
    expect(six.chords).toEqual(["C:M", "G:M", "A:m", "F:M", "D:m", "E:m"]);
    expect(run([{ type: "moveChord", from: 0, to: 99 }], six).chords).toEqual(["G:M", "A:m", "F:M", "D:m", "E:m", "C:M"]);
    expect(run([{ type: "moveChord", from: 5, to: -3 }], six).chords[0]).toBe("E:m");
  });

  it("a file brings its first track, its drums along and the whole tab; along never holds the main track", () => {
    const s = run([{ type: "chooseFile", file: file() }]);
    expect([s.track, s.along, s.wholeTab, s.from, s.to]).toEqual([0, [1], true, 1, 8]);
    const t = run([{ type: "setAlong", track: 2, on: true }, { type: "setTrack", track: 2 }, { type: "setAlong", track: 2, on: true }], s);
    expect([t.track, t.along]).toEqual([2, [1]]);
  });

  it("a refused file leaves no file and keeps its reason", () => {
    const s = run([{ type: "chooseFile", file: file() }, { type: "refuseFile", refusal: "“x.gp5” not a Guitar Pro file Chordova can read" }]);
    expect([s.file, s.refusal, s.name]).toEqual([null, "“x.gp5” not a Guitar Pro file Chordova can read", ""]);
  });

  it("a new tuning moves a root on the old lowest string to the new one's", () => {
    const scale = formFor({ mode: "new", type: "scale" });
    const dropD = [38, 45, 50, 55, 59, 64];
    expect(run([{ type: "setTuning", tuning: "dropD", strings: dropD }], scale).root).toBe(2);
    expect(run([{ type: "setRoot", root: 9 }, { type: "setTuning", tuning: "dropD", strings: dropD }], scale).root).toBe(9);
  });

  it.each([
    ["a name", formFor({ mode: "new", type: "custom" }), [], false],
    ["named free metronome", formFor({ mode: "new", type: "custom" }), [{ type: "setName", name: "Timing" }], true],
    ["a blank new folder", formFor({ mode: "new", type: "custom" }), [{ type: "setName", name: "x" }, { type: "newFolder", name: " " }], false],
    ["a tab without a file", formFor({ mode: "new" }), [{ type: "setName", name: "x" }], false],
    ["a chord change without chords", formFor({ mode: "new", type: "chordChange" }), [{ type: "setName", name: "x" }], false],
    ["an unknown scale", formFor({ mode: "new", type: "scale" }), [{ type: "setPattern", pattern: "nope" }], false],
  ] as const)("saving needs %s", (_, start, actions, ok) => {
    expect(canSave(run(actions as unknown as FormAction[], start))).toBe(ok);
  });
});

describe("editing and saving", () => {
  it("an exercise whose file is gone keeps its content and still edits", () => {
    const s = run([{ type: "setName", name: "Renamed" }, { type: "setTarget", bpm: 95 }], formFor({ mode: "edit", exercise: exercise() }));
    expect(canSave(s)).toBe(true);
    expect(contentOf(s)).toEqual({ type: "tab", track: 2, bars: { first: 3, last: 4 } });
  });

  it("the bar count follows repeats for the ramp", () => {
    const s = run([{ type: "chooseFile", file: file() }]);
    expect(barCount(s)).toBe(12);
    expect(barCount(run([{ type: "setRange", wholeTab: false, from: 1, to: 4 }], s))).toBe(8);
    expect(barCount(run([{ type: "setRange", wholeTab: false, from: 3, to: 5 }], s))).toBe(3);
  });

  it("creates a new folder once: a retry after a failure uses it", async () => {
    const calls: [string, unknown][] = [];
    let fail = true;
    const deps = {
      run: async (operation: string, args: Record<string, unknown>) => {
        calls.push([operation, args]);
        if (operation === "createFolder") return { id: "f9" };
        if (fail) throw new Error("library database: locked");
        return { id: "new" };
      },
      setRound: () => {},
      own: [],
    };
    const form = run([{ type: "setName", name: "Free" }, { type: "newFolder", name: " Warm-ups " }], formFor({ mode: "new", type: "custom" }));
    const first = await saveForm(form, deps);
    expect(first).toMatchObject({ ok: false, error: "Not saved: library database: locked" });
    fail = false;
    const second = await saveForm(first.form, deps);
    expect(second.ok).toBe(true);
    expect(calls.map(([op]) => op)).toEqual(["createFolder", "createExercise", "createExercise"]);
    expect(calls[0][1]).toEqual({ collection: "exercises", name: "Warm-ups" });
    const created = calls[2][1] as { fields: { folderId: string; practice: { ramp: { every: number; start: number } } }; source: unknown };
    expect([created.fields.folderId, created.fields.practice.ramp.every, created.fields.practice.ramp.start, created.source]).toEqual(["f9", 4, 80, null]);
  });

  it("a changed round goes through the practice saver, not the cached practice", async () => {
    const ops: string[] = [];
    const rounds: number[] = [];
    const e = exercise({ content: { type: "chordChange", chords: ["C:M"] }, practice: { round: 60 } });
    const s = run([{ type: "setRound", seconds: 120 }], formFor({ mode: "edit", exercise: e }));
    await saveForm(s, {
      run: async (op) => void ops.push(op),
      setRound: (_id, _practice, round) => void rounds.push(round),
      own: [],
    });
    expect([ops, rounds]).toEqual([["updateExercise"], [120]]);
  });
});

describe("scale exercises name the catalogue's scales", () => {
  test.each([
    ["minorPentatonic", true, "A Minor Pentatonic"],
    ["s:0-2-3-5-7-9-10", true, "A Dorian"],
    ["minor-pentatonic", false, "A minor-pentatonic"],
  ])("%s", (pattern, known, name) => {
    expect(knownPattern(pattern)).toBe(known);
    const form = formFor({ mode: "scale", root: 9, pattern, tuning: "standardE", strings: [40, 45, 50, 55, 59, 64], instructions: "" });
    expect(form.name).toBe(name);
  });
});

describe("scale roots are spelled for the chosen scale", () => {
  test.each([
    ["ionian", 1, "Db Ionian (Major)"],
    ["ionian", 6, "F# Ionian (Major)"],
    ["aeolian", 8, "G# Aeolian (Natural Minor)"],
    ["aeolian", 3, "Eb Aeolian (Natural Minor)"],
    ["minorPentatonic", 10, "Bb Minor Pentatonic"],
  ])("%s on %i", (pattern, root, name) => {
    const form = formFor({ mode: "scale", root, pattern, tuning: "standardE", strings: [40, 45, 50, 55, 59, 64], instructions: "" });
    expect(form.name).toBe(name);
    expect(rootNames(pattern)[root]).toBe(name.split(" ")[0]);
  });

  it("the root menu follows the scale", () => {
    expect(rootNames("ionian")).toEqual(["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]);
    expect(rootNames("aeolian").slice(1, 4)).toEqual(["C#", "D", "Eb"]);
  });
});

describe("a scale on a tab's tuning is saved on a library tuning", () => {
  const own: Tuning = { id: "custom-7", instrument: "guitar", name: "Mine", strings: [38, 45, 50, 55, 58, 62], flats: false, short: null, others: [], common: false };
  const scaleOn = (tuning: string, strings: number[]) => run([{ type: "setTuning", tuning, strings }], formFor({ mode: "new", type: "scale" }));
  const recorder = (failFirstCreate = false) => {
    const calls: [string, Record<string, unknown>][] = [];
    let failing = failFirstCreate;
    const deps: SaveDeps = {
      run: async (operation, args) => {
        calls.push([operation, args]);
        if (operation === "createTuning") return { id: "custom-9", ...(args.fields as object) };
        if (failing) {
          failing = false;
          throw new Error("library database: locked");
        }
        return { id: "new" };
      },
      setRound: () => {},
      own: [own],
    };
    return { calls, deps };
  };
  const savedContent = (calls: [string, Record<string, unknown>][]) =>
    (calls.filter(([op]) => op === "createExercise").pop()![1].fields as { content: { tuning: string; strings: number[] } }).content;

  test.each([
    ["a shipped tuning", [38, 45, 50, 55, 59, 64], "dropD"],
    ["an own tuning", [38, 45, 50, 55, 58, 62], "custom-7"],
  ])("strings of %s take its id", async (_, strings, id) => {
    const { calls, deps } = recorder();
    const outcome = await saveForm(scaleOn(`tab:${strings.join("-")}`, strings), deps);
    expect(outcome.ok).toBe(true);
    expect(calls.map(([op]) => op)).toEqual(["createExercise"]);
    expect(savedContent(calls)).toMatchObject({ tuning: id, strings });
  });

  it("other strings become one own tuning, kept over a retry", async () => {
    const strings = [38, 45, 50, 55, 59, 63];
    const { calls, deps } = recorder(true);
    const first = await saveForm(scaleOn(`tab:${strings.join("-")}`, strings), deps);
    expect(first.ok).toBe(false);
    const second = await saveForm(first.form, deps);
    expect(second.ok).toBe(true);
    expect(calls.map(([op]) => op)).toEqual(["createTuning", "createExercise", "createExercise"]);
    expect(calls[0][1].fields).toEqual({ name: "Tab: D A D G B D#", instrument: "guitar", strings, short: null, flats: false });
    expect(savedContent(calls)).toMatchObject({ tuning: "custom-9", strings });
  });
});
