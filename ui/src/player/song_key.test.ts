import { readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import { scoreFromTex } from "../notation/test_scores";
import { readPass } from "./gp_reader";
import { keyOfWeights, keyRows, scalePlace, songKey, type SongKey, type Weights } from "./song_key";

/** Weights from pitch classes and their amounts; the bass on the first. */
function weights(amounts: Record<number, number>, bass: number | null = null): Weights {
  const pitch = new Array<number>(12).fill(0);
  for (const [pc, w] of Object.entries(amounts)) pitch[Number(pc)] = w;
  const b = new Array<number>(12).fill(0);
  if (bass !== null) b[bass] = 1;
  return { pitch, bass: b };
}

describe("song key", () => {
  test("nothing sounds: no key and no rows", () => {
    expect(keyOfWeights(weights({}))).toBeNull();
    expect(keyRows(null)).toEqual([]);
  });

  test("a power-chord riff in E has no third", () => {
    const result = keyOfWeights(weights({ 4: 10, 11: 5 }, 4));
    expect(keyRows(result).map((r) => [r.label, r.value, r.lines])).toEqual([
      ["Key", "E", ["major or minor: no 3rd"]],
      ["Scale", "Power chords (R 5)", []],
    ]);
  });

  test("E minor pentatonic picks the pentatonic over aeolian", () => {
    const result = keyOfWeights(weights({ 4: 10, 7: 6, 9: 5, 11: 7, 2: 5 }, 4))!;
    expect([result.key, (result.scale as { name: string }).name, result.fit]).toEqual(["E minor", "Minor Pentatonic", 100]);
  });

  test("C major diatonic, A minor by the bass, and the caution below 90 %", () => {
    const major = keyOfWeights(weights({ 0: 10, 2: 5, 4: 8, 5: 5, 7: 9, 9: 5, 11: 4 }, 0))!;
    expect([major.key, (major.scale as { name: string }).name]).toEqual(["C major", "Ionian (Major)"]);
    const minor = keyOfWeights(weights({ 9: 10, 11: 4, 0: 8, 2: 5, 4: 9, 5: 5, 7: 5 }, 9))!;
    expect(minor.key).toBe("A minor");
    const loose = keyOfWeights(weights({ 0: 10, 2: 5, 4: 8, 5: 5, 7: 9, 9: 5, 11: 4, 1: 3, 6: 3, 8: 3 }, 0))!;
    const rows = keyRows(loose);
    expect(loose.fit).toBeLessThan(90);
    expect(rows[1].caution).toBe(`${loose.fit} % of what the song plays lies in this scale`);
  });

  test("flat keys are spelled with flats", () => {
    const result = keyOfWeights(weights({ 5: 10, 7: 5, 9: 8, 10: 5, 0: 9, 2: 5, 4: 4 }, 5))!;
    expect(result.key).toBe("F major");
    const bflat = keyOfWeights(weights({ 10: 10, 0: 5, 2: 8, 3: 5, 5: 9, 7: 5, 9: 4 }, 10))!;
    expect(bflat.key).toBe("Bb major");
  });

  test("a drum-only score has no key; a tex riff and a real file have one", async () => {
    const drums = scoreFromTex("0.6.4 2.5.4 2.4.4 0.6.4");
    for (const staff of drums.tracks[0].staves) staff.isPercussion = true;
    expect(songKey(drums)).toBeNull();
    expect(songKey(scoreFromTex("0.6.4 2.5.4 2.4.4 0.6.4"))?.key).toBe("E");
    const { score } = await readPass(new Uint8Array(readFileSync("../../shared/testdata/guitarpro/guitarpro5/canon.gp5")), "windows-1252");
    const result = songKey(score)!;
    expect(result.major).not.toBeNull();
    expect(result.guitar?.strings).toHaveLength(6);
  });

  test.each([
    { name: "no guitar track keeps the screen's tuning", guitar: null, tuning: "open-g", capo: 3 },
    { name: "standard with a capo", guitar: { strings: [40, 45, 50, 55, 59, 64], capo: 2 }, tuning: "standardE", capo: 2 },
    { name: "a named tuning the screen offers", guitar: { strings: [38, 45, 50, 55, 59, 64], capo: 0 }, tuning: "dropD", capo: 0 },
    { name: "a whole step down is not offered: standard", guitar: { strings: [38, 43, 48, 53, 57, 62], capo: 1 }, tuning: "standardE", capo: 1 },
    { name: "an unnamed tuning: standard", guitar: { strings: [40, 45, 50, 56, 59, 64], capo: 0 }, tuning: "standardE", capo: 0 },
    { name: "seven strings: the seven-string standard", guitar: { strings: [35, 41, 45, 50, 55, 59, 64], capo: 0 }, tuning: "guitar-7-standard", capo: 0 },
  ])("a scale link opens the song's root and scale: $name", ({ guitar, tuning, capo }) => {
    const result = { ...keyOfWeights(weights({ 4: 10, 7: 6, 9: 5, 11: 7, 2: 5 }, 4))!, guitar } as SongKey;
    const pattern = result.scale as { id: string };
    expect(scalePlace(result, pattern as never, { tuning: "open-g", capo: 3 })).toEqual({ tuning, capo, root: 4, pattern: pattern.id });
  });

  test("the scale rows link their scales", () => {
    const result = keyOfWeights(weights({ 0: 10, 2: 5, 4: 8, 5: 5, 7: 9, 9: 5, 11: 4 }, 0))!;
    const scale = keyRows(result)[1];
    expect(scale.link?.name).toBe("Ionian (Major)");
    expect(scale.lineLinks?.map((p) => p?.name)).toEqual(result.otherScales.map((p) => p.name));
  });
});
