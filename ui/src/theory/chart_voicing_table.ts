// The first voicing of every chart chord in standard guitar tuning, as text,
// worked out when the interface is built: kind id → twelve entries for the
// roots C … B, each "frets/fingers", or "-" where the chord has no voicing.
import { chordList } from "./chord_kinds";
import { readNote } from "./pitch";
import { STANDARD_STRINGS } from "./tuning";
import { formatFrets, voicingsOf } from "./voicings";

export function chartVoicingTable(): Record<string, string> {
  const standard = { id: "standard", instrument: "guitar", name: "Standard", strings: STANDARD_STRINGS };
  const rows = new Map<string, string[]>();
  for (const chord of chordList()) {
    if (chord.kind.tier === undefined) continue;
    const first = voicingsOf(chord, standard)[0];
    const row = rows.get(chord.kind.id) ?? new Array<string>(12).fill("-");
    row[readNote(chord.root)!.pc] = first ? `${formatFrets(first.frets)}/${formatFrets(first.fingers)}` : "-";
    rows.set(chord.kind.id, row);
  }
  return Object.fromEntries([...rows].map(([kind, row]) => [kind, row.join(" ")]));
}
