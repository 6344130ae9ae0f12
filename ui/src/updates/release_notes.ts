// The release notes as the dialog shows them: the list items of each note
// text, sorted into New, Better and Fixed, and the unlabelled rest.
export const NOTE_KINDS = ["New", "Better", "Fixed"] as const;
export type NoteKind = (typeof NOTE_KINDS)[number];

export interface ReadNotes {
  /** Only the kinds that have items, in the order New, Better, Fixed. */
  sections: { kind: NoteKind; items: string[] }[];
  rest: string[];
}

const ITEM = /^-[ \t]+(\S.*)$/;
const LABELLED = /^(New|Better|Fixed):[ \t]+(\S.*)$/;

export function readNotes(notes: readonly string[]): ReadNotes {
  const byKind = new Map<NoteKind, string[]>(NOTE_KINDS.map((kind) => [kind, []]));
  const rest: string[] = [];
  for (const text of notes) {
    for (const line of text.split(/\r?\n/)) {
      const item = ITEM.exec(line.trim());
      if (!item) continue;
      const labelled = LABELLED.exec(item[1]);
      if (labelled) byKind.get(labelled[1] as NoteKind)!.push(labelled[2]);
      else rest.push(item[1]);
    }
  }
  return {
    sections: NOTE_KINDS.filter((kind) => byKind.get(kind)!.length > 0).map((kind) => ({ kind, items: byKind.get(kind)! })),
    rest,
  };
}
