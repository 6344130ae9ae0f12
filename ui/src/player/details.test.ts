import { expect, test } from "vitest";
import { tuningRows } from "./details";

test.each([
  [[40, 45, 50, 55, 59, 64], 0, [["Tuning", "Standard · E A D G B E"]]],
  [[39, 44, 49, 54, 58, 63], 2, [["Tuning", "Half Step Down · Eb Ab Db Gb Bb Eb"], ["Capo", "2"]]],
  [[37, 45, 50, 55, 59, 64], 0, [["Tuning", "Tab: C# A D G B E"]]],
  [[40, 45], 0, [["Tuning", "E A"]]],
  [[], 0, [["Tuning", "-"]]],
])("tuning rows of %o capo %i", (strings, capo, rows) => {
  expect(tuningRows(strings, capo).map((r) => [r.label, r.value])).toEqual(rows);
});

test("a tab tuning saved as an own tuning is named by it", () => {
  const own = [{ id: "custom-1", instrument: "guitar", name: "Low C#", strings: [37, 45, 50, 55, 59, 64], flats: false, short: null, others: [], common: false }];
  expect(tuningRows([37, 45, 50, 55, 59, 64], 0, own)[0].value).toBe("Low C# · C# A D G B E");
});
