import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { readTab } from "../player/gp_reader";
import { barCount, formFor } from "./exercise_form";
import { expandRepeats } from "./repeats";
import { endingPasses, readChosenFile, tabFileOf } from "./tab_file";

const ROOT = "../../shared/testdata/guitarpro/guitarpro5";
const endings = `${ROOT}/repeat-close-alternate-endings.gp5`;
const latin1 = async () => "windows-1252";

describe("tab files in the editor", () => {
  it.each([
    [0, []],
    [1, [1]],
    [0b110, [2, 3]],
  ])("ending mask %i is passes %j", (mask, passes) => {
    expect(endingPasses(mask)).toEqual(passes);
  });

  it.skipIf(!existsSync(endings))("a file with repeats and endings: bars counted as played", async () => {
    const score = await readTab(new Uint8Array(readFileSync(endings)), { detector: latin1 });
    const file = tabFileOf(score, { path: endings }, "repeat-close-alternate-endings.gp5");
    const played = expandRepeats(file.repeats);
    // Repeats followed give more bars than are written, and endings leave some out on a pass.
    expect(played.length).toBeGreaterThan(file.barCount);
    expect(file.repeats.some((bar) => bar.endings.length > 0)).toBe(true);
    const form = formFor({ mode: "file", file });
    expect(barCount(form)).toBe(played.length);
    expect(form.targetBpm).toBe(Math.min(300, Math.max(30, Math.round(file.tempos[0] ?? 120))));
  });

  it("an unreadable file is its refusal, with the file's name", async () => {
    const outcome = await readChosenFile("/music/notes.gp5", async () => new Uint8Array([1, 2, 3, 4]));
    expect(outcome).toEqual({ refusal: "“notes.gp5” not a Guitar Pro file Chordova can read" });
    const failed = await readChosenFile("/music/gone.gp5", async () => Promise.reject("library file: No such file or directory"));
    expect(failed).toEqual({ refusal: "“gone.gp5” library file: No such file or directory" });
  });
});
