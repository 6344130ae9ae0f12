// Today's picks, the start rule, the week's practice time and the dealers.
// ctest also runs this file under the time zones of the progress tests.
import { describe, expect, it } from "vitest";
import { timeText } from "./local_time";
import { historyOf, progressView, recordsOf } from "./progress_view";
import { createDealer, greeting, practiceTime, todayPicks, todayText, weekFrom, type TodayRoutine } from "./today_picks";

const at = (y: number, m: number, d: number, h = 10, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const T10 = at(2024, 6, 12, 10);

const tab = (id: string, lastPlayedAt: number | null) => ({ id, name: `Tab ${id}`, lastPlayedAt });
const exercise = (id: string, lastPlayedAt: number | null, bestGoodBpm: number | null = null, targetBpm = 100) => ({
  id,
  name: `Exercise ${id}`,
  lastPlayedAt,
  targetBpm,
  bestGoodBpm,
});
const routine = (id: string, lastRunAt: number | null, steps = 1): TodayRoutine => ({
  id,
  name: `Routine ${id}`,
  lastRunAt,
  steps: Array.from({ length: steps }, (_, i) => ({ id: `${id}-${i}`, exerciseId: "e1", minutes: 5 })),
});
const preset = (id: string, lastPlayedAt: number | null) => ({ id, name: `Preset ${id}`, lastPlayedAt });

type Library = Parameters<typeof todayPicks>[0];
const library = (l: Partial<Library>): Library => ({ tabs: [], exercises: [], routines: [], presets: [], ...l });

describe("Today's picks", () => {
  it.each([
    ["an exercise and a tab played in the same millisecond: the exercise", library({ tabs: [tab("t", T10)], exercises: [exercise("e", T10)] }), "exercise:e"],
    ["a tab played later: the tab", library({ tabs: [tab("t", T10 + 1)], exercises: [exercise("e", T10)] }), "tab:t"],
    ["ties within a list: the first", library({ exercises: [exercise("a", T10), exercise("b", T10)] }), "exercise:a"],
    ["nothing ever played: none", library({ tabs: [tab("t", null)], exercises: [exercise("e", null)] }), "none"],
  ])("hero: %s", (_, input, hero) => {
    const picks = todayPicks(input);
    expect(picks.hero ? `${picks.hero.kind}:${picks.hero.item.id}` : "none").toBe(hero);
  });

  it.each([
    ["one played exercise and nothing else: Discover", library({ exercises: [exercise("e", T10)] }), true, 0],
    ["one played exercise, one played tab and one run routine", library({ exercises: [exercise("e", T10)], tabs: [tab("t", T10 - 5)], routines: [routine("r", T10 - 9)] }), false, 1],
    ["two played exercises, one almost there in the recent list", library({ exercises: [exercise("a", T10), exercise("b", T10 - 1, 90)] }), true, 1],
    ["two played exercises and one almost there never played", library({ exercises: [exercise("a", T10), exercise("b", T10 - 1), exercise("c", null, 85)] }), false, 1],
  ])("start rule: %s", (_, input, start, recent) => {
    const picks = todayPicks(input);
    expect([picks.start, picks.recent.length]).toEqual([start, recent]);
  });

  it("the latest-run routine without steps gives no card, even with an older routine with steps", () => {
    const picks = todayPicks(library({ routines: [routine("old", T10 - 100), routine("emptied", T10, 0), routine("never", null)] }));
    expect(picks.routine).toBeNull();
    expect(picks.recent.map((r) => `${r.kind}:${r.item.id}`)).toEqual(["routine:old"]);
  });

  it("recent: the played items but the hero and the routine pick, newest first, four at most", () => {
    const picks = todayPicks(
      library({
        tabs: [tab("t1", T10 - 10), tab("t2", null)],
        exercises: [exercise("hero", T10), exercise("e2", T10 - 30)],
        routines: [routine("r1", T10 - 5), routine("r2", T10 - 20)],
        presets: [preset("p1", T10 - 15), preset("p2", T10 - 40)],
      }),
    );
    expect(picks.routine?.id).toBe("r1");
    expect(picks.recent.map((r) => `${r.kind}:${r.item.id}`)).toEqual(["tab:t1", "preset:p1", "routine:r2", "exercise:e2"]);
  });

  it("almost there: from 80 % to below 100 %, not the hero, by fraction then last played", () => {
    const picks = todayPicks(
      library({
        exercises: [
          exercise("hero", T10, 90),
          exercise("at80", T10 - 3, 80),
          exercise("at100", T10 - 2, 100),
          exercise("at79", T10 - 1, 79),
          exercise("at95old", T10 - 50, 95),
          exercise("at95new", T10 - 4, 95),
          exercise("at85never", null, 85),
        ],
      }),
    );
    expect(picks.almost.map((a) => a.item.id)).toEqual(["at95new", "at95old", "at85never"]);
    const justEighty = todayPicks(library({ exercises: [exercise("a", null, 80), exercise("b", null, 100)] }));
    expect(justEighty.almost.map((a) => [a.item.id, a.fraction])).toEqual([["a", 0.8]]);
  });
});

describe("the week's practice time", () => {
  const now = at(2024, 3, 31, 20);
  it.each([
    ["no practice in the last seven days: no time", [{ kind: "tab", startedAt: at(2024, 3, 24, 23, 59), seconds: 600 }], null],
    ["practice only six days ago: today 0", [{ kind: "tab", startedAt: at(2024, 3, 25, 0, 0), seconds: 600 }], { today: 0, week: 600 }],
    [
      "today's and the week's seconds; unknown kinds and negative seconds count nothing",
      [
        { kind: "metronome", startedAt: at(2024, 3, 28), seconds: 900 },
        { kind: "tab", startedAt: at(2024, 3, 31, 0, 0), seconds: 300 },
        { kind: "unknown", startedAt: at(2024, 3, 31, 9), seconds: 300 },
        { kind: "exercise", startedAt: at(2024, 3, 31, 9), seconds: -20 },
      ],
      { today: 300, week: 1200 },
    ],
  ])("%s", (_, logs, expected) => expect(practiceTime(logs, now)).toEqual(expected));

  // Today's button and My Progress (its week total and its "TODAY" day) read one sum, floored once.
  const full = (kind: string, startedAt: number, seconds: number) => ({ kind, exerciseId: null, tabId: null, name: kind, startedAt, seconds });
  it.each([
    ["three sessions of 1:20 make 4 minutes, not three of 1", [80, 80, 80].map((s, i) => full("exercise", at(2024, 3, 31, 9 + i), s)), "4min", "4min"],
    ["tabs, exercises, the metronome and chords all count", ["tab", "exercise", "metronome", "chords"].map((k, i) => full(k, at(2024, 3, 31, 8 + i), 45)), "3min", "3min"],
    [
      "a session started before midnight counts for the day it started",
      [full("tab", at(2024, 3, 30, 23, 58), 300), full("tab", at(2024, 3, 31, 0, 1), 80)],
      "1min",
      "6min",
    ],
    ["plays of 5 to 20 s are not nothing", [5, 12, 20].map((s, i) => full("tab", at(2024, 3, 31, 10, i), s)), "<1min", "<1min"],
    ["practice only yesterday: today is nothing", [full("tab", at(2024, 3, 30, 10), 600)], "0min", "10min"],
  ])("one practice time on both screens: %s", (_, logs, todayText, weekText) => {
    const time = practiceTime(logs, now)!;
    const view = progressView({ history: historyOf(logs, []), records: recordsOf([], []), exercises: [], now, period: "week", held: null });
    expect([timeText(time.today), timeText(time.week)]).toEqual([todayText, weekText]);
    expect(view.panel.caption).toBe("TODAY");
    expect([timeText(view.panel.seconds), view.cards[0].value]).toEqual([todayText, weekText]);
  });

  it("the week starts at the first instant six days before today", () => {
    expect(weekFrom(now)).toBe(new Date(2024, 2, 25).getTime());
    expect(weekFrom(at(2024, 9, 14, 9))).toBe(new Date(2024, 8, 8).getTime());
  });
});

describe("texts and dealers", () => {
  it.each([
    [4, "Good evening"],
    [5, "Good morning"],
    [11, "Good morning"],
    [12, "Good afternoon"],
    [17, "Good afternoon"],
    [18, "Good evening"],
  ])("at %i o'clock: %s", (hour, text) => expect(greeting(at(2024, 6, 12, hour, 30))).toBe(text));

  it("the date in English, whatever the locale", () => expect(todayText(at(2024, 10, 27, 12))).toBe("Sunday, 27 October"));

  it("a dealer keeps each key's index and repeats none until every index is dealt", () => {
    const draws = [0.99, 0, 0.5, 0.2, 0.7];
    const deal = createDealer(3, () => draws.shift() ?? 0);
    const first = ["a", "b", "c"].map(deal);
    expect([...first].sort()).toEqual([0, 1, 2]);
    expect(first[0]).toBe(2);
    expect(deal("a")).toBe(first[0]);
    expect(deal("d")).toBeGreaterThanOrEqual(0);
  });
});
