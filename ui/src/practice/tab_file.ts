// A Guitar Pro file as the exercise editor holds it, read through the tab reader.
import type { model } from "@coderline/alphatab";
import { readTab, TabRefusal, titleAndArtist } from "../player/gp_reader";
import { trackName } from "../player/load_request";
import type { TabFile } from "./exercise_form";
import type { BarRepeat } from "./repeats";

type Score = model.Score;

export const GP_EXTENSIONS = ["gp3", "gp4", "gp5", "gpx", "gp"];

/** The passes of an alternative-ending bar from its bit mask (bit 0 = pass 1). */
export function endingPasses(mask: number): number[] {
  const passes: number[] = [];
  for (let bit = 0; bit < 31; bit += 1) if (mask & (1 << bit)) passes.push(bit + 1);
  return passes;
}

/** The tempo at the start of each bar: a tempo mark at its start, else the one in force; null before any. */
export function barTempos(score: Score): (number | null)[] {
  let current: number | null = null;
  return score.masterBars.map((bar) => {
    const atStart = bar.tempoAutomations.find((a) => a.ratioPosition === 0);
    const start = atStart ? atStart.value : current;
    for (const a of bar.tempoAutomations) current = a.value;
    if (current === null) current = start;
    return start;
  });
}

/** Each bar's repeat marks as the played order reads them. */
export function barRepeatsOf(score: Score): BarRepeat[] {
  return score.masterBars.map((bar) => ({
    repeatStart: bar.isRepeatStart,
    repeatCount: bar.repeatCount,
    endings: endingPasses(bar.alternateEndings),
  }));
}

export function tabFileOf(score: Score, source: TabFile["source"], label: string): TabFile {
  const repeats = barRepeatsOf(score);
  return {
    source,
    label,
    title: titleAndArtist(score, label).title,
    tracks: score.tracks.map((track) => ({ index: track.index, name: trackName(score, track.index), drums: track.isPercussion })),
    barCount: score.masterBars.length,
    tempos: barTempos(score),
    repeats,
  };
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/** Reads a chosen file: its tab file, or the refusal text "“<name>” <reason>". */
export async function readChosenFile(
  path: string,
  readFile: (path: string) => Promise<unknown>,
): Promise<{ file: TabFile } | { refusal: string }> {
  const name = baseName(path);
  try {
    const bytes = await readFile(path);
    if (!(bytes instanceof Uint8Array)) return { refusal: `“${name}” could not be read` };
    const score = await readTab(bytes);
    return { file: tabFileOf(score, { path }, name) };
  } catch (error) {
    const reason = error instanceof TabRefusal ? error.message : (error as { message?: unknown })?.message;
    return { refusal: `“${name}” ${typeof reason === "string" ? reason : String(error)}` };
  }
}
