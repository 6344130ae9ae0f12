// The voicing a chart tile shows: the chord's first voicing. In standard guitar
// tuning, or standard moved as one (a capo, a step down), it is looked up in the
// table made at build time: the chart shows hundreds at once and finding them
// on its first showing kept the player waiting. Other tunings search.
import table from "virtual:chart-voicings";
import type { Chord } from "./chord_kinds";
import { pitchClass, readNote } from "./pitch";
import { STANDARD_STRINGS, type Tuning } from "./tuning";
import { firstVoicingOf, parseFrets, type Voicing } from "./voicings";

const rows = new Map<string, readonly (Voicing | null)[]>();

function row(kind: string): readonly (Voicing | null)[] | undefined {
  let known = rows.get(kind);
  const text = Object.prototype.hasOwnProperty.call(table, kind) ? table[kind] : undefined;
  if (!known && text !== undefined) {
    known = Object.freeze(text.split(" ").map((entry) => {
      if (entry === "-") return null;
      const [frets, fingers] = entry.split("/");
      return Object.freeze({ frets: Object.freeze(parseFrets(frets)), fingers: Object.freeze(parseFrets(fingers)) });
    }));
    rows.set(kind, known);
  }
  return known;
}

/** How far a guitar tuning is standard moved as one, or null where it is not. */
function standardMovedBy(tuning: Tuning): number | null {
  const s = tuning.strings;
  if (tuning.instrument !== "guitar" || (tuning.short ?? null) !== null || s.length !== STANDARD_STRINGS.length) return null;
  const moved = s[0] - STANDARD_STRINGS[0];
  return s.every((p, i) => p - STANDARD_STRINGS[i] === moved) ? moved : null;
}

export function chartVoicingOf(chord: Chord, tuning: Tuning, bass?: number): Voicing | null {
  const root = readNote(chord.root)!.pc;
  const moved = standardMovedBy(tuning);
  const listed = moved !== null && (bass === undefined || pitchClass(bass) === root) ? row(chord.kind.id) : undefined;
  return listed ? listed[pitchClass(root - moved!)] : firstVoicingOf(chord, tuning, bass);
}
