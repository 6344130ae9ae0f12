// My Progress from logs and entries. Every time is made from local fields, so
// each case must come out the same in any zone; ctest also runs this file
// under TZ Europe/Berlin, America/Santiago, Australia/Lord_Howe and UTC.
import { describe, expect, it } from "vitest";
import { addDays, dayOf, dayStart, nextMidnight } from "./local_time";
import {
  axisTop,
  blocksOf,
  calendarKey,
  chartKey,
  historyOf,
  hold,
  periodDays,
  progressView,
  recordsOf,
  resolvePick,
  splitOf,
  type EntryRecord,
  type ExerciseLike,
  type HeldPick,
  type LogRecord,
  type Period,
} from "./progress_view";

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const log = (kind: string, startedAt: number, seconds: number, extra: Partial<LogRecord> = {}): LogRecord => ({
  kind,
  exerciseId: null,
  tabId: null,
  name: kind === "metronome" ? "Metronome" : "Something",
  startedAt,
  seconds,
  ...extra,
});
const exLog = (id: string, startedAt: number, seconds: number) => log("exercise", startedAt, seconds, { exerciseId: id, name: `logged ${id}` });
const entry = (exerciseId: string, recordedAt: number, bpm: number, rating: EntryRecord["rating"] = "good"): EntryRecord => ({
  id: `${exerciseId}-${recordedAt}`,
  exerciseId,
  recordedAt,
  bpm,
  rating,
  seconds: 60,
});

const EXERCISES: ExerciseLike[] = [
  { id: "e1", name: "Spider walk", targetBpm: 120 },
  { id: "e2", name: "G - C - D changes", targetBpm: 100 },
];
const TABS = [{ id: "t1", name: "Canon" }];

function view(logs: LogRecord[], now: number, period: Period = "week", held: HeldPick | null = null, entries: EntryRecord[] = [], exercises = EXERCISES) {
  return progressView({ history: historyOf(logs, entries), records: recordsOf(exercises, TABS), exercises, now, period, held });
}

describe("the zone's clock changes are seen", () => {
  // Guards the TZ runs: the zone really applies to this process.
  const hoursOf = (y: number, m: number, d: number) => (nextMidnight({ y, m: m - 1, d }) - dayStart({ y, m: m - 1, d })) / 3_600_000;
  const facts: Record<string, [number, number, number, number, number][]> = {
    "Europe/Berlin": [[2024, 3, 31, 23, 0], [2024, 10, 27, 25, 0]],
    "America/Santiago": [[2024, 9, 8, 23, 1]],
    "Australia/Lord_Howe": [[2024, 10, 6, 23.5, 0], [2025, 4, 6, 24.5, 0]],
    UTC: [[2024, 3, 31, 24, 0], [2024, 10, 27, 24, 0]],
  };
  const cases = facts[process.env.TZ ?? ""];
  (cases ? it : it.skip)(`in ${process.env.TZ}: day lengths and first instants`, () => {
    for (const [y, m, d, hours, startHour] of cases) {
      expect(hoursOf(y, m, d)).toBe(hours);
      expect(new Date(dayStart({ y, m: m - 1, d })).getHours()).toBe(startHour);
    }
  });
});

describe("local days over clock changes", () => {
  // One log at 23:30 and one at the day's first instant on every day: a day
  // stepped by 24 hours would put one of them on the wrong day.
  const everyDay = (first: [number, number, number], count: number, seconds = 60) =>
    Array.from({ length: count }, (_, i) => {
      const day = addDays({ y: first[0], m: first[1] - 1, d: first[2] }, i);
      return [log("metronome", dayStart(day), seconds), log("chords", new Date(day.y, day.m, day.d, 23, 30).getTime(), seconds)];
    }).flat();

  it.each([
    ["the week over 2024-03-31", [2024, 3, 28], at(2024, 4, 3, 9), "week", 7, "28 March – 3 April", "14min"],
    ["the week over 2024-10-27", [2024, 10, 24], at(2024, 10, 30, 9), "week", 7, "24 – 30 October", "14min"],
    ["the week over 2024-09-08 (no midnight in Santiago)", [2024, 9, 5], at(2024, 9, 11, 9), "week", 7, "5 – 11 September", "14min"],
    ["the month over 2024-10-06 (half an hour on Lord Howe)", [2024, 9, 13], at(2024, 10, 12, 9), "month", 30, "13 September – 12 October", "1:00h"],
  ] as const)("%s: one column per day, each with both logs", (_, first, now, period, columns, range, total) => {
    const v = view(everyDay(first as unknown as [number, number, number], columns), now, period);
    expect(v.range).toBe(range);
    expect(v.chart!.columns.map((c) => c.seconds)).toEqual(Array(columns).fill(120));
    expect(v.cards.map((c) => c.value)).toEqual([total, String(columns), "2min", `${columns} days`]);
  });

  it("a year to 2025-03-31: 365 days, 12 months, 53 Monday columns, one run of 365 days", () => {
    const now = at(2025, 3, 31, 20);
    const v = view(everyDay([2024, 4, 1], 365), now, "year");
    expect(periodDays("year", dayOf(now)).days).toHaveLength(365);
    expect(v.range).toBe("April 2024 – March 2025");
    expect(v.chart!.columns.map((c) => c.seconds / 120)).toEqual([30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 28, 31]);
    expect(v.chart!.columns.map((c) => c.label).join(" ")).toBe("Apr May Jun Jul Aug Sep Oct Nov Dec Jan Feb Mar");
    expect(v.chart!.columns.filter((c) => c.below).map((c) => c.below)).toEqual(["2024", "2025"]);
    const weeks = v.calendar!.weeks;
    expect(weeks).toHaveLength(53);
    const cells = weeks.flatMap((w) => w.cells);
    expect(cells).toHaveLength(52 * 7 + 1);
    expect(new Date(dayStart(cells[0].day)).getDay()).toBe(1);
    cells.forEach((cell, i) => i > 0 && expect(cell.day.key).toBe(addDays(cells[i - 1].day, 1).key));
    expect(cells.at(-1)!.day.key).toBe(dayOf(now).key);
    expect(weeks.filter((w) => w.label).length).toBe(12);
    expect(v.cards.map((c) => [c.value, c.below])).toEqual([
      ["12:10h", "in 12 months"],
      ["365", "days in 12 months"],
      ["2min", "on days practised"],
      ["365 days", "Longest: 365 days"],
    ]);
  });
});

describe("totals and cards", () => {
  const now = at(2024, 6, 12, 18);

  it.each([
    ["yesterday and the day before, not yet today", [at(2024, 6, 11), at(2024, 6, 10)], "2 days", "Longest: 2 days"],
    ["today, yesterday, a gap, then three days", [at(2024, 6, 12), at(2024, 6, 11), at(2024, 6, 8), at(2024, 6, 7), at(2024, 6, 6)], "2 days", "Longest: 3 days"],
    ["only the day before yesterday", [at(2024, 6, 10)], "0 days", "Longest: 1 day"],
  ])("IN A ROW: %s", (_, times, value, below) => {
    const card = view(times.map((t) => log("tab", t, 300)), now).cards[3];
    expect([card.value, card.below]).toEqual([value, below]);
  });

  it.each([
    ["more than the week before", 3600, 1800, { text: "↑ 100 %", good: true }, "vs the 7 days before"],
    ["less than the week before", 1800, 2400, { text: "↓ 25 %", good: false }, "vs the 7 days before"],
    ["as much as the week before", 600, 600, { text: "↑ 0 %", good: true }, "vs the 7 days before"],
    ["nothing the week before", 600, 0, undefined, "in 7 days"],
  ])("PRACTISED %s", (_, seconds, before, change, below) => {
    const logs = [log("tab", at(2024, 6, 12, 9), seconds)];
    if (before > 0) logs.unshift(log("tab", at(2024, 6, 2), before));
    const card = view(logs, now).cards[0];
    expect([card.change, card.below]).toEqual([change, below]);
  });

  it("logs of unknown kind are passed by; negative seconds count 0; scale counts as chords", () => {
    const v = view([log("guitar-hero", at(2024, 6, 12, 8), 900), log("tab", at(2024, 6, 12, 9), -50), log("scale", at(2024, 6, 12, 10), 120)], now);
    expect(v.cards[0].value).toBe("2min");
    expect(v.split).toEqual([{ kind: "chords", seconds: 120, percent: 100 }]);
  });

  it("nothing ever practised is the empty page; the chart waits for a day other than today", () => {
    expect(view([], now).empty).toBe(true);
    expect(view([log("tab", at(2024, 6, 12, 9), 600)], now).chart).toBeNull();
    expect(view([log("tab", at(2024, 6, 12, 9), 600), log("tab", at(2023, 1, 1), 600)], now).chart).not.toBeNull();
  });
});

describe("chart axis and columns", () => {
  it.each([
    [0, 0.5],
    [1800, 0.5],
    [1801, 1],
    [31 * 3600, 40],
    [799 * 3600, 800],
    [5000 * 3600, 800],
  ])("a largest column of %i s tops at %f hours", (seconds, top) => expect(axisTop(seconds)).toBe(top));

  it("the year's axis for a largest month of 31 hours tops at 40 hours; short columns are 3 px", () => {
    const now = at(2024, 6, 12);
    const v = view([log("tab", at(2024, 5, 3), 31 * 3600), log("exercise", at(2024, 5, 4), 3600), log("metronome", at(2024, 2, 1), 10)], now, "year");
    expect([v.chart!.top, v.chart!.labels]).toEqual([40, ["40h", "20h", "0"]]);
    const may = v.chart!.columns.find((c) => c.label === "May")!;
    expect(may.height).toBeCloseTo((32 / 40) * 180);
    expect(may.parts[0] / may.parts[1]).toBeCloseTo(31);
    expect(v.chart!.columns.find((c) => c.label === "Feb")!.height).toBe(3);
    expect(may.tip).toBe("May 2024 · 32:00h");
  });

  it("week and month labels and tips", () => {
    const now = at(2024, 12, 31);
    const week = view([log("tab", at(2024, 12, 30), 600), log("tab", at(2023, 1, 1), 60)], now, "week").chart!;
    expect(week.columns.map((c) => `${c.label}/${c.below}`)).toEqual(["Wed/25 Dec", "Thu/26 Dec", "Fri/27 Dec", "Sat/28 Dec", "Sun/29 Dec", "Mon/30 Dec", "Tue/31 Dec"]);
    expect(week.columns[5].tip).toBe("Monday, 30 December · 10min");
    expect(week.columns[6].tip).toBe("Tuesday, 31 December · no practice");
    const month = view([log("tab", at(2025, 3, 2), 600), log("tab", at(2023, 1, 1), 60)], at(2025, 3, 10), "month").chart!;
    expect(month.columns.filter((c) => c.below).map((c) => `${c.label} ${c.below}`)).toEqual(["9 Feb", "1 Mar"]);
    expect(month.columns[0].tip).toBe("Sunday, 9 February · no practice");
  });
});

describe("split by kind", () => {
  it.each([
    ["1 s, 1 s and 1 s: the first in kind order takes the extra point", [1, 1, 0, 1], [34, 33, 33]],
    ["two equal halves", [0, 5, 5, 0], [50, 50]],
    ["largest remainders win", [1, 2, 3, 0], [17, 33, 50]],
    ["2, 1, 1, 1 of 5", [2, 1, 1, 1], [40, 20, 20, 20]],
  ])("%s", (_, kinds, percents) => {
    const split = splitOf(kinds);
    expect(split.map((s) => s.percent)).toEqual(percents);
    expect(split.reduce((sum, s) => sum + s.percent, 0)).toBe(100);
  });
});

describe("most practised, getting faster, targets reached", () => {
  const now = at(2024, 6, 12, 20);

  it("groups by record, drops groups under 60 s, keeps a deleted exercise under its logged name", () => {
    const v = view(
      [
        exLog("e1", at(2024, 6, 10), 200),
        exLog("e1", at(2024, 6, 11), 200),
        exLog("gone", at(2024, 6, 11, 13), 300),
        log("tab", at(2024, 6, 12, 8), 59, { tabId: "t1", name: "Canon (old title)" }),
        log("tab", at(2024, 6, 12, 9), 500, { tabId: null, name: "Removed tab" }),
        log("metronome", at(2024, 6, 12, 10), 5000),
      ],
      now,
    );
    expect(v.most.map((r) => [r.kind, r.name, r.deleted, r.seconds, r.share.toFixed(2)])).toEqual([
      ["tab", "Removed tab", true, 500, "1.00"],
      ["exercise", "Spider walk", false, 400, "0.80"],
      ["exercise", "logged gone", true, 300, "0.60"],
    ]);
    expect(v.cards[0].value).toBe("1:44h");
  });

  it("a tempo curve starts at the best before the period and takes each better Good tempo", () => {
    const entries = [
      entry("e1", at(2024, 5, 1), 90),
      entry("e1", at(2024, 6, 8), 85),
      entry("e1", at(2024, 6, 9), 100, "medium"),
      entry("e1", at(2024, 6, 10), 95),
      entry("e1", at(2024, 6, 11), 110),
      entry("e2", at(2024, 6, 9), 60),
      entry("e2", at(2024, 6, 10), 80),
      entry("e2", at(2024, 6, 11), 100),
    ];
    const v = view([exLog("e1", at(2024, 6, 11), 100)], now, "week", null, entries);
    expect(v.faster.map((g) => [g.exercise.id, g.curve, g.gain])).toEqual([
      ["e2", [60, 80, 100], 40],
      ["e1", [90, 95, 110], 20],
    ]);
    expect(v.targets).toEqual({ count: 1, of: 2, rows: [{ exercise: EXERCISES[1], at: at(2024, 6, 11), date: "11 Jun" }] });
  });
});

describe("picks and keys", () => {
  const today = dayOf(at(2024, 6, 12));
  const day = (y: number, m: number, d: number) => ({ kind: "day" as const, day: dayOf(at(y, m, d)) });
  const month = (y: number, m: number) => ({ kind: "month" as const, y, m: m - 1 });

  it.each([
    ["nothing held, week", "week", null, day(2024, 6, 12)],
    ["nothing held, year", "year", null, month(2024, 6)],
    ["a day picked on another day stays", "week", { pick: day(2024, 6, 9), pickedOn: dayOf(at(2024, 6, 11)).key }, day(2024, 6, 9)],
    ["a day picked when it was today follows today", "week", { pick: day(2024, 6, 11), pickedOn: dayOf(at(2024, 6, 11)).key }, day(2024, 6, 12)],
    ["a month picked when it was current follows the current month", "year", { pick: month(2024, 5), pickedOn: dayOf(at(2024, 5, 31)).key }, month(2024, 6)],
    ["an older month stays", "year", { pick: month(2024, 2), pickedOn: dayOf(at(2024, 5, 31)).key }, month(2024, 2)],
    ["a held month in the week gives the default day", "week", { pick: month(2024, 2), pickedOn: today.key }, day(2024, 6, 12)],
  ] as const)("%s", (_, period, held, expected) => {
    expect(resolvePick(period, held as HeldPick | null, today)).toEqual(expected);
  });

  it("chart keys move within the chart; a day outside the year chart goes to its month", () => {
    const v = view([log("tab", at(2024, 6, 1), 600)], at(2024, 6, 12), "week");
    const cols = v.chart!.columns;
    expect(chartKey(cols, day(2024, 6, 12), -1)).toEqual(day(2024, 6, 11));
    expect(chartKey(cols, day(2024, 6, 12), 1)).toEqual(day(2024, 6, 12));
    expect(chartKey(cols, day(2024, 1, 1), 1)).toEqual(day(2024, 6, 6));
    const year = view([log("tab", at(2024, 6, 1), 600)], at(2024, 6, 12), "year").chart!.columns;
    expect(chartKey(year, day(2024, 3, 5), 1)).toEqual(month(2024, 3));
    expect(chartKey(year, month(2023, 7), -1)).toEqual(month(2023, 7));
  });

  it("calendar keys: a week or a day, within the calendar up to today; from a month its last day", () => {
    const v = view([log("tab", at(2024, 6, 1), 600)], at(2024, 6, 12), "year");
    const cal = v.calendar!;
    expect(calendarKey(cal, today, day(2024, 6, 5), "ArrowRight")).toEqual(day(2024, 6, 12));
    expect(calendarKey(cal, today, day(2024, 6, 6), "ArrowRight")).toEqual(day(2024, 6, 6));
    expect(calendarKey(cal, today, day(2024, 6, 12), "ArrowDown")).toEqual(day(2024, 6, 12));
    expect(calendarKey(cal, today, day(2024, 6, 12), "ArrowUp")).toEqual(day(2024, 6, 11));
    expect(calendarKey(cal, today, month(2024, 2), "ArrowLeft")).toEqual(day(2024, 2, 29));
    expect(calendarKey(cal, today, month(2024, 6), "ArrowLeft")).toEqual(day(2024, 6, 12));
    const first = { kind: "day" as const, day: cal.first };
    expect(calendarKey(cal, today, first, "ArrowUp")).toEqual(first);
    expect(hold(day(2024, 6, 3), today)).toEqual({ pick: day(2024, 6, 3), pickedOn: today.key });
  });
});

describe("the picked day's blocks", () => {
  const now = at(2024, 6, 12, 22);
  const panelOfDay = (logs: LogRecord[], entries: EntryRecord[] = []) => view(logs, now, "week", null, entries).panel;

  it.each([
    ["4 minutes apart: one block", 4, ["10:00 Spider walk 240"]],
    ["6 minutes apart: two blocks", 6, ["10:00 Spider walk 120", "10:08 Spider walk 120"]],
  ])("two stretches of one exercise %s", (_, gap, expected) => {
    const start = at(2024, 6, 12, 10);
    const panel = panelOfDay([exLog("e1", start, 120), exLog("e1", start + (120 + gap * 60) * 1000, 120)]);
    expect(panel.kind === "day" && panel.blocks.map((b) => `${b.clock} ${b.name} ${b.seconds}`)).toEqual(expected);
    expect(panel.kind === "day" && panel.sessionsText).toBe(expected.length === 1 ? "1 session" : "2 sessions");
  });

  it.each([
    ["59 s of tab practice", [log("tab", at(2024, 6, 12, 9), 59, { tabId: "t1" })], "Only short tries, each under a minute.", "<1min"],
    ["nothing", [], "No practice on this day.", "0min"],
  ])("%s", (_, logs, empty, time) => {
    const v = view([...logs, log("tab", at(2024, 1, 1), 60)], now, "week");
    expect(v.panel.kind === "day" && [v.panel.empty, v.panel.blocks.length, v.cards[0].value]).toEqual([empty, 0, time]);
    expect(v.most).toEqual([]);
  });

  it("a block's rating is the last entry before the next block of that exercise; other kinds open their screens", () => {
    const h = (hour: number, min = 0) => at(2024, 6, 12, hour, min);
    const logs = [exLog("e1", h(9), 600), log("metronome", h(9, 30), 120), exLog("e1", h(11), 600), exLog("gone", h(12), 90), log("scale", h(13), 90, { name: "A minor" })];
    const entries = [entry("e1", h(9, 5), 80, "bad"), entry("e1", h(9, 12), 90, "medium"), entry("e1", h(11, 30), 100), entry("e1", at(2024, 6, 13, 0, 30), 120)];
    const panel = panelOfDay(logs, entries);
    expect(panel.kind === "day" && panel.blocks.map((b) => [b.clock, b.kind, b.rating?.text ?? null, b.deleted, b.opens])).toEqual([
      ["09:00", "exercise", "Medium at 90 BPM", false, { screen: "exercises", id: "e1" }],
      ["09:30", "metronome", null, false, { screen: "metronome" }],
      ["11:00", "exercise", "Good at 100 BPM", false, { screen: "exercises", id: "e1" }],
      ["12:00", "exercise", null, true, null],
      ["13:00", "chords", null, false, { screen: "chords" }],
    ]);
  });

  it("a month panel counts its days and lists six records", () => {
    const logs = Array.from({ length: 8 }, (_, i) => log("tab", at(2024, 5, 1 + i), 600 + i, { name: `Tab ${i}` }));
    const v = view(logs, at(2024, 6, 12), "year", { pick: { kind: "month", y: 2024, m: 4 }, pickedOn: dayOf(at(2024, 6, 1)).key });
    expect(v.panel.kind === "month" && [v.panel.title, v.panel.daysText, v.panel.most.length, v.panel.most[0].name]).toEqual(["May 2024", "on 8 days", 6, "Tab 7"]);
  });

  it("blocks merge the same tab, or the same kind and name, but not across things", () => {
    const h = (min: number) => at(2024, 6, 12, 15, min);
    const history = historyOf([log("tab", h(0), 60, { tabId: "t1" }), log("tab", h(2), 60, { tabId: "t1" }), log("chords", h(4), 60, { name: "A" }), log("chords", h(6), 60, { name: "B" }), log("chords", h(8), 60, { name: "B" })], []);
    const row = history.days.get(dayOf(h(0)).key)!;
    expect(blocksOf(row, history, recordsOf([], TABS)).blocks.map((b) => [b.name, b.seconds])).toEqual([
      ["Canon", 120],
      ["A", 60],
      ["B", 120],
    ]);
  });
});
