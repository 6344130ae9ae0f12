// My Progress, computed from the practice logs and progress entries: the day
// table, the period's totals, the chart and its axis, the calendar, the split
// by kind, the most practised records, the tempo gains and targets reached,
// and the picked day or month with its practice blocks. Everything is local
// time (see local_time.ts).
import {
  addDays,
  dayKeyOf,
  dayOf,
  daysBetween,
  dayStart,
  longDayText,
  monthKeyOf,
  MONTHS,
  nextMidnight,
  short,
  timeText,
  weekdayFromMonday,
  weekdayName,
  type Day,
} from "./local_time";

export type TimeKind = "tab" | "exercise" | "metronome" | "chords";
export type Period = "week" | "month" | "year";
export type Rating = "good" | "medium" | "bad";

export const TIME_KINDS: readonly { kind: TimeKind; name: string; colour: string }[] = [
  { kind: "tab", name: "Tabs", colour: "var(--brand)" },
  { kind: "exercise", name: "Exercises", colour: "var(--purple, #8b5cf6)" },
  { kind: "metronome", name: "Metronome", colour: "var(--teal, #14b8a6)" },
  { kind: "chords", name: "Chords", colour: "var(--blue, #3b82f6)" },
];

const KIND_INDEX: Record<string, number> = { tab: 0, exercise: 1, metronome: 2, chords: 3, scale: 3 };

export const PERIOD_NAMES: Record<Period, string> = { week: "7 days", month: "30 days", year: "12 months" };

export interface LogRecord {
  kind: string;
  exerciseId: string | null;
  tabId: string | null;
  name: string;
  startedAt: number;
  seconds: number;
}

export interface EntryRecord {
  id: string;
  exerciseId: string;
  recordedAt: number;
  bpm: number;
  rating: Rating;
  seconds: number;
}

export interface ExerciseLike {
  id: string;
  name: string;
  targetBpm: number;
}

export interface TabLike {
  id: string;
  name: string;
}

/** A log as the views read it: its kind index and day, seconds never below 0. */
export interface Log {
  kind: number;
  /** The logged kind: "scale" stays apart from "chords" for grouping by name. */
  logged: string;
  exerciseId: string | null;
  tabId: string | null;
  name: string;
  startedAt: number;
  seconds: number;
  day: Day;
}

export interface DayRow {
  day: Day;
  seconds: number;
  kinds: number[];
  logs: Log[];
}

export interface History {
  logs: Log[];
  days: Map<number, DayRow>;
  /** Each exercise's entries in time order. */
  entries: Map<string, EntryRecord[]>;
}

/** The day table and the entries by exercise. Logs of unknown kind are passed by. */
export function historyOf(logs: readonly LogRecord[], entries: readonly EntryRecord[]): History {
  const read: Log[] = [];
  const days = new Map<number, DayRow>();
  // Logs arrive in time order; consecutive logs mostly share a day.
  let lastDay: Day | null = null;
  let lastDayEnd = -Infinity;
  let lastDayStart = Infinity;
  for (const raw of logs) {
    const kind = KIND_INDEX[raw.kind];
    if (kind === undefined || typeof raw.startedAt !== "number" || !Number.isFinite(raw.startedAt)) continue;
    const seconds = Number.isFinite(raw.seconds) && raw.seconds > 0 ? raw.seconds : 0;
    let day: Day;
    if (lastDay && raw.startedAt >= lastDayStart && raw.startedAt < lastDayEnd) day = lastDay;
    else {
      day = dayOf(raw.startedAt);
      lastDay = day;
      lastDayStart = dayStart(day);
      lastDayEnd = nextMidnight(day);
    }
    const log: Log = { kind, logged: raw.kind, exerciseId: raw.exerciseId ?? null, tabId: raw.tabId ?? null, name: raw.name, startedAt: raw.startedAt, seconds, day };
    read.push(log);
    let row = days.get(day.key);
    if (!row) days.set(day.key, (row = { day, seconds: 0, kinds: [0, 0, 0, 0], logs: [] }));
    row.seconds += seconds;
    row.kinds[kind] += seconds;
    row.logs.push(log);
  }
  for (const row of days.values()) if (!isSorted(row.logs)) row.logs.sort((a, b) => a.startedAt - b.startedAt);
  const byExercise = new Map<string, EntryRecord[]>();
  for (const entry of entries) {
    let list = byExercise.get(entry.exerciseId);
    if (!list) byExercise.set(entry.exerciseId, (list = []));
    list.push(entry);
  }
  for (const list of byExercise.values()) if (!isSortedEntries(list)) list.sort((a, b) => a.recordedAt - b.recordedAt);
  return { logs: read, days, entries: byExercise };
}

function isSorted(logs: Log[]): boolean {
  for (let i = 1; i < logs.length; i += 1) if (logs[i].startedAt < logs[i - 1].startedAt) return false;
  return true;
}

function isSortedEntries(list: EntryRecord[]): boolean {
  for (let i = 1; i < list.length; i += 1) if (list[i].recordedAt < list[i - 1].recordedAt) return false;
  return true;
}

// ---- totals

export interface Totals {
  seconds: number;
  kinds: number[];
  daysPractised: number;
}

export function totalsOf(history: History, days: readonly Day[]): Totals {
  const totals: Totals = { seconds: 0, kinds: [0, 0, 0, 0], daysPractised: 0 };
  for (const day of days) {
    const row = history.days.get(day.key);
    if (!row) continue;
    totals.seconds += row.seconds;
    for (let k = 0; k < 4; k += 1) totals.kinds[k] += row.kinds[k];
    totals.daysPractised += 1;
  }
  return totals;
}

/** The days of a period ending today, and those of the period before (none for the year). */
export function periodDays(period: Period, today: Day): { days: Day[]; before: Day[] | null } {
  if (period === "year") return { days: daysBetween(addDaysToMonth(today, -11), today), before: null };
  const n = period === "week" ? 7 : 30;
  return {
    days: Array.from({ length: n }, (_, i) => addDays(today, i - n + 1)),
    before: Array.from({ length: n }, (_, i) => addDays(today, i - 2 * n + 1)),
  };
}

/** The first day of the month `i` months from `day`'s month. */
function addDaysToMonth(day: Day, i: number): Day {
  const date = new Date(day.y, day.m + i, 1);
  const y = date.getFullYear();
  const m = date.getMonth();
  return { y, m, d: 1, key: dayKeyOf(y, m, 1) };
}

/** Consecutive practice days ending today, or yesterday when today has none yet; and the longest run ever. */
export function runs(history: History, today: Day): { current: number; longest: number } {
  const has = (day: Day) => (history.days.get(day.key)?.logs.length ?? 0) > 0;
  let current = 0;
  let day = has(today) ? today : addDays(today, -1);
  while (has(day)) {
    current += 1;
    day = addDays(day, -1);
  }
  const keys = [...history.days.keys()].sort((a, b) => a - b);
  let longest = 0;
  let run = 0;
  let expected = -1;
  for (const key of keys) {
    const row = history.days.get(key)!;
    run = key === expected ? run + 1 : 1;
    longest = Math.max(longest, run);
    expected = addDays(row.day, 1).key;
  }
  return { current, longest: Math.max(longest, current) };
}

export interface Card {
  label: string;
  value: string;
  below: string;
  change?: { text: string; good: boolean };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function cardsOf(period: Period, totals: Totals, before: Totals | null, row: { current: number; longest: number }): Card[] {
  const name = PERIOD_NAMES[period];
  const practised: Card = { label: "PRACTISED", value: timeText(totals.seconds), below: `in ${name}` };
  if (before && before.seconds > 0) {
    const p = Math.round((Math.abs(totals.seconds - before.seconds) / before.seconds) * 100);
    const good = totals.seconds >= before.seconds;
    practised.change = { text: `${good ? "↑" : "↓"} ${p} %`, good };
    practised.below = `vs the ${name} before`;
  }
  return [
    practised,
    { label: "DAYS PRACTISED", value: String(totals.daysPractised), below: period === "year" ? "days in 12 months" : `of ${name}` },
    {
      label: "PER DAY",
      value: timeText(totals.daysPractised === 0 ? 0 : Math.round(totals.seconds / totals.daysPractised)),
      below: "on days practised",
    },
    { label: "IN A ROW", value: plural(row.current, "day"), below: `Longest: ${plural(row.longest, "day")}` },
  ];
}

// ---- chart

export const AXIS_HOURS = [0.5, 1, 1.5, 2, 3, 4, 6, 8, 10, 12, 16, 20, 24, 30, 40, 60, 80, 100, 120, 160, 200, 240, 320, 400, 480, 600, 800];
export const CHART_HEIGHT = 180;
export const COLUMN_WIDTH: Record<Period, number> = { week: 24, month: 14, year: 24 };

/** The axis top in hours: the first step of the ladder at least the largest column. */
export const axisTop = (largestSeconds: number) => AXIS_HOURS.find((h) => h * 3600 >= largestSeconds) ?? 800;

export const axisLabel = (hours: number) => (hours >= 1 ? `${hours}h` : `${Math.round(hours * 60)}m`);

export type Pick = { kind: "day"; day: Day } | { kind: "month"; y: number; m: number };

/** A pick held by the view, with the day on which it was made. */
export interface HeldPick {
  pick: Pick;
  pickedOn: number;
}

export interface Column {
  pick: Pick;
  seconds: number;
  kinds: number[];
  label: string;
  below: string | null;
  tip: string;
  height: number;
  /** Heights of the kinds' parts, in kind order. */
  parts: number[];
}

export interface Chart {
  caption: string;
  top: number;
  labels: [string, string, string];
  width: number;
  columns: Column[];
}

/** Heights of a column's parts: the column stands for its share of the top, at least 3 px with practice. */
export function columnHeights(seconds: number, kinds: readonly number[], topSeconds: number): { height: number; parts: number[] } {
  if (seconds <= 0) return { height: 0, parts: [0, 0, 0, 0] };
  const height = Math.max(3, Math.min(CHART_HEIGHT, (seconds / topSeconds) * CHART_HEIGHT));
  return { height, parts: kinds.map((k) => (k / seconds) * height) };
}

const tipTime = (seconds: number) => (seconds > 0 ? timeText(seconds) : "no practice");

function chartOf(period: Period, history: History, days: readonly Day[], today: Day): Chart {
  type Raw = Omit<Column, "height" | "parts">;
  const raw: Raw[] = [];
  if (period === "year") {
    const months = new Map<number, Raw>();
    for (let i = 0; i < 12; i += 1) {
      const first = addDaysToMonth(today, i - 11);
      const column: Raw = {
        pick: { kind: "month", y: first.y, m: first.m },
        seconds: 0,
        kinds: [0, 0, 0, 0],
        label: short(MONTHS[first.m]),
        below: i === 0 || first.m === 0 ? String(first.y) : null,
        tip: "",
      };
      months.set(monthKeyOf(first.y, first.m), column);
      raw.push(column);
    }
    for (const day of days) {
      const row = history.days.get(day.key);
      if (!row) continue;
      const column = months.get(monthKeyOf(day.y, day.m))!;
      column.seconds += row.seconds;
      for (let k = 0; k < 4; k += 1) column.kinds[k] += row.kinds[k];
    }
    for (const column of raw) {
      const pick = column.pick as { y: number; m: number };
      column.tip = `${MONTHS[pick.m]} ${pick.y} · ${tipTime(column.seconds)}`;
    }
  } else {
    days.forEach((day, i) => {
      const row = history.days.get(day.key);
      raw.push({
        pick: { kind: "day", day },
        seconds: row?.seconds ?? 0,
        kinds: row ? [...row.kinds] : [0, 0, 0, 0],
        label: period === "week" ? short(weekdayName(day)) : String(day.d),
        below: period === "week" ? `${day.d} ${short(MONTHS[day.m])}` : i === 0 || day.d === 1 ? short(MONTHS[day.m]) : null,
        tip: `${longDayText(day, day.y !== today.y)} · ${tipTime(row?.seconds ?? 0)}`,
      });
    });
  }
  const top = axisTop(Math.max(0, ...raw.map((c) => c.seconds)));
  return {
    caption: period === "year" ? "PRACTICE TIME PER MONTH" : "PRACTICE TIME PER DAY",
    top,
    labels: [axisLabel(top), axisLabel(top / 2), "0"],
    width: COLUMN_WIDTH[period],
    columns: raw.map((c) => ({ ...c, ...columnHeights(c.seconds, c.kinds, top * 3600) })),
  };
}

// ---- calendar

export interface CalendarCell {
  day: Day;
  seconds: number;
  intensity: 0 | 1 | 2 | 3 | 4;
  tip: string;
}

export interface Calendar {
  /** 53 week columns, Monday first; future days are left out of the last. */
  weeks: { label: string | null; cells: CalendarCell[] }[];
  first: Day;
}

export function intensityOf(seconds: number): 0 | 1 | 2 | 3 | 4 {
  if (seconds <= 0) return 0;
  if (seconds < 20 * 60) return 1;
  if (seconds < 40 * 60) return 2;
  if (seconds < 60 * 60) return 3;
  return 4;
}

export function calendarOf(history: History, today: Day): Calendar {
  const monday = addDays(today, -weekdayFromMonday(today) - 52 * 7);
  const weeks: Calendar["weeks"] = [];
  for (let w = 0; w < 53; w += 1) {
    const cells: CalendarCell[] = [];
    let label: string | null = null;
    for (let r = 0; r < 7; r += 1) {
      const day = addDays(monday, w * 7 + r);
      if (day.key > today.key) break;
      if (day.d === 1) label = short(MONTHS[day.m]);
      const seconds = history.days.get(day.key)?.seconds ?? 0;
      const tip = `${short(weekdayName(day))} ${day.d} ${short(MONTHS[day.m])}${day.y !== today.y ? ` ${day.y}` : ""} · ${tipTime(seconds)}`;
      cells.push({ day, seconds, intensity: intensityOf(seconds), tip });
    }
    weeks.push({ label, cells });
  }
  return { weeks, first: monday };
}

// ---- split by kind

export interface Share {
  kind: TimeKind;
  seconds: number;
  percent: number;
}

/** The kinds with time, with whole percents by largest remainder; equal remainders go in kind order. */
export function splitOf(kinds: readonly number[]): Share[] {
  const total = kinds.reduce((sum, s) => sum + s, 0);
  if (total <= 0) return [];
  const shares = kinds
    .map((seconds, i) => ({ i, seconds, exact: (seconds / total) * 100 }))
    .filter((s) => s.seconds > 0)
    .map((s) => ({ ...s, percent: Math.floor(s.exact), rest: s.exact - Math.floor(s.exact) }));
  let missing = 100 - shares.reduce((sum, s) => sum + s.percent, 0);
  const order = [...shares].sort((a, b) => b.rest - a.rest || a.i - b.i);
  for (const share of order) {
    if (missing <= 0) break;
    share.percent += 1;
    missing -= 1;
  }
  return shares.map((s) => ({ kind: TIME_KINDS[s.i].kind, seconds: s.seconds, percent: s.percent }));
}

// ---- most practised

export interface Practised {
  kind: "tab" | "exercise";
  id: string | null;
  name: string;
  deleted: boolean;
  seconds: number;
  latest: number;
  /** The share of the first row's time, 0..1. */
  share: number;
}

export interface Records {
  exercises: ReadonlyMap<string, ExerciseLike>;
  tabs: ReadonlyMap<string, TabLike>;
}

export function recordsOf(exercises: readonly ExerciseLike[], tabs: readonly TabLike[]): Records {
  return { exercises: new Map(exercises.map((e) => [e.id, e])), tabs: new Map(tabs.map((t) => [t.id, t])) };
}

export function mostPractised(logs: Iterable<Log>, records: Records, count: number): Practised[] {
  const groups = new Map<string, Practised>();
  for (const log of logs) {
    if (log.kind !== 0 && log.kind !== 1) continue;
    const kind = log.kind === 0 ? "tab" : "exercise";
    const id = kind === "tab" ? log.tabId : log.exerciseId;
    const record = id === null ? undefined : kind === "tab" ? records.tabs.get(id) : records.exercises.get(id);
    const key = record ? `${kind}:${record.id}` : `${kind}|${log.name}`;
    let group = groups.get(key);
    if (!group)
      groups.set(key, (group = { kind, id: record ? record.id : null, name: record ? record.name : log.name, deleted: !record, seconds: 0, latest: -Infinity, share: 0 }));
    group.seconds += log.seconds;
    group.latest = Math.max(group.latest, log.startedAt);
  }
  const rows = [...groups.values()].filter((g) => g.seconds >= 60).sort((a, b) => b.seconds - a.seconds || b.latest - a.latest).slice(0, count);
  const first = rows[0]?.seconds ?? 0;
  for (const row of rows) row.share = first > 0 ? row.seconds / first : 0;
  return rows;
}

function* logsOfDays(history: History, days: readonly Day[]): Iterable<Log> {
  for (const day of days) {
    const row = history.days.get(day.key);
    if (row) yield* row.logs;
  }
}

// ---- getting faster and targets reached

export interface Gain {
  exercise: ExerciseLike;
  curve: number[];
  gain: number;
  latest: number;
}

export function gettingFaster(history: History, records: Records, from: number): Gain[] {
  const gains: Gain[] = [];
  for (const [id, list] of history.entries) {
    const exercise = records.exercises.get(id);
    if (!exercise || list.length === 0) continue;
    let best: number | null = null;
    let curve: number[] | null = null;
    for (const entry of list) {
      const good = entry.rating === "good";
      if (entry.recordedAt < from) {
        if (good && (best === null || entry.bpm > best)) best = entry.bpm;
        continue;
      }
      if (curve === null) curve = best === null ? [] : [best];
      if (!good) continue;
      if (best === null || entry.bpm > best) {
        best = entry.bpm;
        curve.push(entry.bpm);
      }
    }
    if (curve && curve.length > 1) gains.push({ exercise, curve, gain: curve[curve.length - 1] - curve[0], latest: list[list.length - 1].recordedAt });
  }
  return gains.sort((a, b) => b.gain - a.gain || b.latest - a.latest).slice(0, 4);
}

export interface Reached {
  exercise: ExerciseLike;
  at: number;
  date: string;
}

export function targetsReached(history: History, exercises: readonly ExerciseLike[], today: Day): { count: number; of: number; rows: Reached[] } {
  const reached: Reached[] = [];
  for (const exercise of exercises) {
    const entry = history.entries.get(exercise.id)?.find((e) => e.rating === "good" && e.bpm >= exercise.targetBpm);
    if (!entry) continue;
    const day = dayOf(entry.recordedAt);
    reached.push({ exercise, at: entry.recordedAt, date: `${day.d} ${short(MONTHS[day.m])}${day.y !== today.y ? ` ${day.y}` : ""}` });
  }
  reached.sort((a, b) => b.at - a.at);
  return { count: reached.length, of: exercises.length, rows: reached.slice(0, 3) };
}

// ---- picks

export const samePick = (a: Pick, b: Pick) =>
  a.kind === "day" ? b.kind === "day" && a.day.key === b.day.key : b.kind === "month" && a.y === b.y && a.m === b.m;

const monthPick = (day: Day): Pick => ({ kind: "month", y: day.y, m: day.m });

/** The pick in force: the held one, unless it was the then-current day or month, which follows today. */
export function resolvePick(period: Period, held: HeldPick | null, today: Day): Pick {
  const fallback: Pick = period === "year" ? monthPick(today) : { kind: "day", day: today };
  if (!held) return fallback;
  const { pick, pickedOn } = held;
  if (pick.kind === "day") return pick.day.key === pickedOn ? { kind: "day", day: today } : pick;
  if (period !== "year") return fallback;
  const then = { y: Math.floor(Math.floor(pickedOn / 32) / 16), m: Math.floor(pickedOn / 32) % 16 };
  return pick.y === then.y && pick.m === then.m ? monthPick(today) : pick;
}

export const hold = (pick: Pick, today: Day): HeldPick => ({ pick, pickedOn: today.key });

/** ← (−1) or → (+1) on the chart. */
export function chartKey(columns: readonly Column[], pick: Pick, step: -1 | 1): Pick | null {
  if (columns.length === 0) return null;
  const at = columns.findIndex((c) => samePick(c.pick, pick));
  if (at >= 0) return columns[Math.max(0, Math.min(columns.length - 1, at + step))].pick;
  if (pick.kind === "day") {
    const month = columns.find((c) => c.pick.kind === "month" && c.pick.y === pick.day.y && c.pick.m === pick.day.m);
    if (month) return month.pick;
  }
  return columns[0].pick;
}

export type CalendarKey = "ArrowLeft" | "ArrowRight" | "ArrowUp" | "ArrowDown";
const CALENDAR_STEPS: Record<CalendarKey, number> = { ArrowLeft: -7, ArrowRight: 7, ArrowUp: -1, ArrowDown: 1 };

/** A key on the calendar, within its days up to today; from a month pick, the month's last day in range. */
export function calendarKey(calendar: Calendar, today: Day, pick: Pick, key: CalendarKey): Pick {
  const first = calendar.first;
  if (pick.kind === "month") {
    const last = new Date(pick.y, pick.m + 1, 0);
    let day = dayOf(last.getTime());
    if (day.key > today.key) day = today;
    if (day.key < first.key) day = first;
    return { kind: "day", day };
  }
  const moved = addDays(pick.day, CALENDAR_STEPS[key]);
  if (moved.key < first.key || moved.key > today.key) return pick;
  return { kind: "day", day: moved };
}

// ---- the picked day or month

export interface Block {
  kind: TimeKind;
  id: string | null;
  name: string;
  deleted: boolean;
  start: number;
  end: number;
  seconds: number;
  clock: string;
  rating: { rating: Rating; bpm: number; text: string } | null;
  /** What a click opens: a record, a screen, or nothing. */
  opens: { screen: "tabs" | "exercises"; id: string } | { screen: "metronome" | "chords" } | null;
}

export const MERGE_MS = 300_000;
export const RATING_NAMES: Record<Rating, string> = { good: "Good", medium: "Medium", bad: "Bad" };

const sameThing = (log: Log, first: Log) =>
  log.exerciseId !== null || first.exerciseId !== null
    ? log.exerciseId === first.exerciseId
    : log.tabId !== null || first.tabId !== null
      ? log.tabId === first.tabId
      : log.logged === first.logged && log.name === first.name;

/** A day's logs merged into practice blocks; blocks under a minute are dropped. */
export function blocksOf(row: DayRow, history: History, records: Records): { blocks: Block[]; merged: number } {
  type Open = { first: Log; start: number; end: number; seconds: number };
  const merged: Open[] = [];
  for (const log of row.logs) {
    const last = merged[merged.length - 1];
    if (last && sameThing(log, last.first) && log.startedAt - last.end < MERGE_MS) {
      last.seconds += log.seconds;
      last.end = Math.max(last.end, log.startedAt + log.seconds * 1000);
    } else merged.push({ first: log, start: log.startedAt, end: log.startedAt + log.seconds * 1000, seconds: log.seconds });
  }
  const midnight = nextMidnight(row.day);
  const blocks: Block[] = [];
  merged.forEach((open, i) => {
    if (open.seconds < 60) return;
    const { first } = open;
    const kind = TIME_KINDS[first.kind].kind;
    let id: string | null = null;
    let name = first.name;
    let deleted = false;
    let rating: Block["rating"] = null;
    let opens: Block["opens"] = null;
    if (kind === "exercise" || kind === "tab") {
      const wanted = kind === "exercise" ? first.exerciseId : first.tabId;
      const record = wanted === null ? undefined : kind === "exercise" ? records.exercises.get(wanted) : records.tabs.get(wanted);
      deleted = !record;
      if (record) {
        id = record.id;
        name = record.name;
        opens = { screen: kind === "exercise" ? "exercises" : "tabs", id: record.id };
      }
      if (kind === "exercise" && first.exerciseId !== null) {
        const next = merged.slice(i + 1).find((m) => m.first.exerciseId === first.exerciseId);
        const until = next ? next.start : midnight;
        const list = history.entries.get(first.exerciseId) ?? [];
        let last: EntryRecord | null = null;
        for (const entry of list) {
          if (entry.recordedAt >= until) break;
          if (entry.recordedAt >= open.start) last = entry;
        }
        if (last) rating = { rating: last.rating, bpm: last.bpm, text: `${RATING_NAMES[last.rating]} at ${last.bpm} BPM` };
      }
    } else opens = { screen: kind === "metronome" ? "metronome" : "chords" };
    blocks.push({ kind, id, name, deleted, start: open.start, end: open.end, seconds: open.seconds, clock: clockOf(open.start), rating, opens });
  });
  return { blocks, merged: merged.length };
}

function clockOf(time: number): string {
  const date = new Date(time);
  return `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
}

export type Panel =
  | { kind: "month"; caption: "MONTH"; title: string; seconds: number; daysText: string; split: Share[]; most: Practised[]; empty: string | null }
  | { kind: "day"; caption: "TODAY" | "DAY"; title: string; seconds: number; sessionsText: string; split: Share[]; blocks: Block[]; empty: string | null };

export function panelOf(pick: Pick, history: History, records: Records, today: Day): Panel {
  if (pick.kind === "month") {
    const first: Day = { y: pick.y, m: pick.m, d: 1, key: dayKeyOf(pick.y, pick.m, 1) };
    const last = dayOf(new Date(pick.y, pick.m + 1, 0).getTime());
    const days = daysBetween(first, last);
    const totals = totalsOf(history, days);
    return {
      kind: "month",
      caption: "MONTH",
      title: `${MONTHS[pick.m]} ${pick.y}`,
      seconds: totals.seconds,
      daysText: `on ${plural(totals.daysPractised, "day")}`,
      split: splitOf(totals.kinds),
      most: mostPractised(logsOfDays(history, days), records, 6),
      empty: totals.seconds > 0 ? null : "No practice in this month.",
    };
  }
  const row = history.days.get(pick.day.key);
  const { blocks } = row ? blocksOf(row, history, records) : { blocks: [] };
  const seconds = row?.seconds ?? 0;
  return {
    kind: "day",
    caption: pick.day.key === today.key ? "TODAY" : "DAY",
    title: longDayText(pick.day, pick.day.y !== today.y),
    seconds,
    sessionsText: plural(blocks.length, "session"),
    split: splitOf(row?.kinds ?? [0, 0, 0, 0]),
    blocks,
    empty: blocks.length > 0 ? null : seconds > 0 ? "Only short tries, each under a minute." : "No practice on this day.",
  };
}

// ---- the whole view

export interface ProgressView {
  empty: boolean;
  range: string;
  cards: Card[];
  chart: Chart | null;
  calendar: Calendar | null;
  split: Share[];
  most: Practised[];
  faster: Gain[];
  targets: { count: number; of: number; rows: Reached[] };
  pick: Pick;
  panel: Panel;
}

export function rangeText(period: Period, days: readonly Day[]): string {
  const first = days[0];
  const last = days[days.length - 1];
  if (period === "year") return `${MONTHS[first.m]} ${first.y} – ${MONTHS[last.m]} ${last.y}`;
  return `${first.d}${first.m !== last.m ? ` ${MONTHS[first.m]}` : ""} – ${last.d} ${MONTHS[last.m]}`;
}

export interface ViewInput {
  history: History;
  records: Records;
  exercises: readonly ExerciseLike[];
  now: number;
  period: Period;
  held: HeldPick | null;
}

export function progressView({ history, records, exercises, now, period, held }: ViewInput): ProgressView {
  const today = dayOf(now);
  const { days, before } = periodDays(period, today);
  const totals = totalsOf(history, days);
  const beforeTotals = before ? totalsOf(history, before) : null;
  const streak = runs(history, today);
  let otherDay = false;
  for (const row of history.days.values())
    if (row.day.key !== today.key && row.seconds > 0) {
      otherDay = true;
      break;
    }
  const pick = resolvePick(period, held, today);
  return {
    empty: history.logs.length === 0,
    range: rangeText(period, days),
    cards: cardsOf(period, totals, beforeTotals, streak),
    chart: otherDay ? chartOf(period, history, days, today) : null,
    calendar: period === "year" ? calendarOf(history, today) : null,
    split: splitOf(totals.kinds),
    most: mostPractised(logsOfDays(history, days), records, 5),
    faster: gettingFaster(history, records, dayStart(days[0])),
    targets: targetsReached(history, exercises, today),
    pick,
    panel: panelOf(pick, history, records, today),
  };
}
