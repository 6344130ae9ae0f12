import { describe, expect, it } from "vitest";
import { readNotes } from "./release_notes";

describe("reading the release notes", () => {
  const cases: { name: string; notes: string[]; sections: Record<string, string[]>; rest: string[] }[] = [
    {
      name: "a prefixed item goes to its kind, an unprefixed one to the rest, a prefixed line without a dash is ignored",
      notes: ["- New: Scales screen\n- Faster start\nNew: Scales screen"],
      sections: { New: ["Scales screen"] },
      rest: ["Faster start"],
    },
    {
      name: "headings and paragraphs are ignored; items may be indented and use tabs",
      notes: ["# 1.4.0\n\nSome words.\n  -\tFixed: the tuner's needle\n-no blank\n- \n-  Better:  wider dial"],
      sections: { Better: ["wider dial"], Fixed: ["the tuner's needle"] },
      rest: [],
    },
    {
      name: "kinds come in the order New, Better, Fixed over all texts; a kind name needs its colon and a blank",
      notes: ["- Fixed: one\n- Better: two", "- New: three\n- New:four\n- new: five\r\n- Fixed: six"],
      sections: { New: ["three"], Better: ["two"], Fixed: ["one", "six"] },
      rest: ["New:four", "new: five"],
    },
    { name: "no list items", notes: ["Just a paragraph."], sections: {}, rest: [] },
  ];
  for (const c of cases)
    it(c.name, () => {
      const read = readNotes(c.notes);
      expect(Object.fromEntries(read.sections.map((s) => [s.kind, s.items]))).toEqual(c.sections);
      expect(read.sections.map((s) => s.kind)).toEqual(["New", "Better", "Fixed"].filter((k) => k in c.sections));
      expect(read.rest).toEqual(c.rest);
    });
});
