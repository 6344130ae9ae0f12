// Rows of the tab's details: the shown track's tuning and capo, the song's key and scale.
import type { model } from "@coderline/alphatab";
import type { Tuning } from "../theory/tuning";
import { noteNames, tabTuning } from "../theory/tunings";
import { originalLines, type RetuningPlan, type TrackInfo } from "./retuning";
import { type DetailRow, keyRows, type SongKey } from "./song_key";

export interface Retuned {
  infos: TrackInfo[];
  plan: RetuningPlan | null;
}

const row = (label: string, value: string, lines: string[] = []): DetailRow => ({ label, value, lines, link: null, caution: null });

/** "Tuning" (and "Capo" above 0) of a track's strings, lowest first. */
export function tuningRows(strings: readonly number[], capo: number, own: readonly Tuning[] = []): DetailRow[] {
  if (strings.length === 0) return [row("Tuning", "-")];
  const found = tabTuning(strings, capo, own);
  const rows: DetailRow[] = [];
  if (!found) rows.push(row("Tuning", noteNames(strings)));
  else if (found.tuning.id.startsWith("tab:")) rows.push(row("Tuning", found.tuning.name));
  else rows.push(row("Tuning", `${found.tuning.name} · ${noteNames(found.tuning.strings, found.tuning.flats ?? false)}`));
  const shownCapo = found ? found.capo : capo;
  if (shownCapo > 0) rows.push(row("Capo", String(shownCapo)));
  return rows;
}

export function trackStrings(score: model.Score, track: number): { strings: number[]; capo: number } {
  const t = score.tracks[track];
  const staff = t?.staves.find((s) => !s.isPercussion && s.tuning.length > 0);
  if (!t || t.isPercussion || !staff) return { strings: [], capo: 0 };
  return { strings: [...staff.tuning].reverse(), capo: staff.capo };
}

export function detailRows(
  score: model.Score, track: number, key: SongKey | null, retuned: Retuned | null = null, own: readonly Tuning[] = [],
): DetailRow[] {
  const { strings, capo } = trackStrings(score, track);
  const rows = tuningRows(strings, capo, own);
  if (retuned) rows[0] = { ...rows[0], lines: originalLines(retuned.infos, retuned.plan, track) };
  return [...rows, ...keyRows(key)];
}
