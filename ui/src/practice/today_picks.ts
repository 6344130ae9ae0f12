// What Today shows: the hero, the routine, the recent items, the exercises
// almost at their target, the practice time of today and the week, and
// whether the library is too empty for it (the Discover page then).
import { progressFraction } from "./exercise_kinds";
import { addDays, dayOf, dayStart, longDayText } from "./local_time";
import { historyOf, periodDays, totalsOf, type LogRecord } from "./progress_view";

export interface PlayedItem {
  id: string;
  name: string;
  lastPlayedAt: number | null;
}

export interface TodayExercise extends PlayedItem {
  targetBpm: number;
  bestGoodBpm: number | null;
}

export interface TodayRoutine {
  id: string;
  name: string;
  lastRunAt: number | null;
  steps: readonly { id: string; exerciseId: string; minutes: number }[];
}

export type Recent<T, E, R, P> =
  | { kind: "tab"; item: T; at: number }
  | { kind: "exercise"; item: E; at: number }
  | { kind: "routine"; item: R; at: number }
  | { kind: "preset"; item: P; at: number };

export interface TodayInput<T extends PlayedItem, E extends TodayExercise, R extends TodayRoutine, P extends PlayedItem> {
  tabs: readonly T[];
  exercises: readonly E[];
  routines: readonly R[];
  presets: readonly P[];
}

export interface TodayPicks<T, E, R, P> {
  hero: { kind: "tab"; item: T } | { kind: "exercise"; item: E } | null;
  routine: R | null;
  recent: Recent<T, E, R, P>[];
  almost: { item: E; fraction: number }[];
  start: boolean;
}

/** The item with the latest time; the first in the list on a tie; null when none has a time. */
function latest<X>(items: readonly X[], time: (x: X) => number | null): X | null {
  let best: X | null = null;
  let bestTime = -Infinity;
  for (const item of items) {
    const t = time(item);
    if (t !== null && t > bestTime) {
      best = item;
      bestTime = t;
    }
  }
  return best;
}

export function todayPicks<T extends PlayedItem, E extends TodayExercise, R extends TodayRoutine, P extends PlayedItem>(
  input: TodayInput<T, E, R, P>,
): TodayPicks<T, E, R, P> {
  const { tabs, exercises, routines, presets } = input;
  const exercise = latest(exercises, (e) => e.lastPlayedAt);
  const tab = latest(tabs, (t) => t.lastPlayedAt);
  let hero: TodayPicks<T, E, R, P>["hero"] = null;
  if (tab && (!exercise || tab.lastPlayedAt! > exercise.lastPlayedAt!)) hero = { kind: "tab", item: tab };
  else if (exercise) hero = { kind: "exercise", item: exercise };

  const lastRun = latest(routines, (r) => r.lastRunAt);
  const routine = lastRun && lastRun.steps.length > 0 ? lastRun : null;

  const recent: Recent<T, E, R, P>[] = [];
  for (const t of tabs) if (t.lastPlayedAt !== null && !(hero?.kind === "tab" && hero.item === t)) recent.push({ kind: "tab", item: t, at: t.lastPlayedAt });
  for (const e of exercises)
    if (e.lastPlayedAt !== null && !(hero?.kind === "exercise" && hero.item === e)) recent.push({ kind: "exercise", item: e, at: e.lastPlayedAt });
  for (const r of routines) if (r.lastRunAt !== null && r.steps.length > 0 && r !== routine) recent.push({ kind: "routine", item: r, at: r.lastRunAt });
  for (const p of presets) if (p.lastPlayedAt !== null) recent.push({ kind: "preset", item: p, at: p.lastPlayedAt });
  recent.sort((a, b) => b.at - a.at);
  recent.length = Math.min(recent.length, 4);

  const almost = exercises
    .filter((e) => !(hero?.kind === "exercise" && hero.item === e))
    .map((item) => ({ item, fraction: progressFraction(item.bestGoodBpm, item.targetBpm) }))
    .filter((a): a is { item: E; fraction: number } => a.fraction !== null && a.fraction >= 0.8 && a.fraction < 1)
    .sort((a, b) => b.fraction - a.fraction || (b.item.lastPlayedAt ?? 0) - (a.item.lastPlayedAt ?? 0))
    .slice(0, 3);

  const inRecent = new Set(recent.filter((r) => r.kind === "exercise").map((r) => r.item));
  const count = (hero ? 1 : 0) + (routine ? 1 : 0) + recent.length + almost.filter((a) => !inRecent.has(a.item)).length;
  return { hero, routine, recent, almost, start: count < 3 };
}

/** The start of the week's practice logs: the start of the day six days before today. */
export const weekFrom = (now: number) => dayStart(addDays(dayOf(now), -6));

/**
 * Seconds logged today and in the seven days ending today, summed as My
 * Progress sums its "TODAY" day and its week; null when the week has none.
 */
export function practiceTime(logs: readonly Pick<LogRecord, "kind" | "startedAt" | "seconds">[], now: number): { today: number; week: number } | null {
  const history = historyOf(logs as LogRecord[], []);
  const today = dayOf(now);
  const week = totalsOf(history, periodDays("week", today).days).seconds;
  return week > 0 ? { today: totalsOf(history, [today]).seconds, week } : null;
}

/** "Good morning" from 5 to 11, "Good afternoon" from 12 to 17, else "Good evening". */
export function greeting(now: number): string {
  const hour = new Date(now).getHours();
  if (hour >= 5 && hour <= 11) return "Good morning";
  if (hour >= 12 && hour <= 17) return "Good afternoon";
  return "Good evening";
}

export const todayText = (now: number) => longDayText(dayOf(now));

/**
 * Deals picture indexes to keys: a key keeps its index; new keys draw without
 * repetition from a pool of every index, refilled when empty.
 */
export function createDealer(size: number, random: () => number = Math.random) {
  const dealt = new Map<string, number>();
  let pool: number[] = [];
  return (key: string): number => {
    const known = dealt.get(key);
    if (known !== undefined) return known;
    if (pool.length === 0) pool = Array.from({ length: size }, (_, i) => i);
    const at = Math.min(pool.length - 1, Math.floor(random() * pool.length));
    const [index] = pool.splice(at, 1);
    dealt.set(key, index);
    return index;
  };
}

/** "Bar <n>" or "Bars <a>–<b>" of 1-based bars. */
export const barsText = (first: number, last: number) => (first === last ? `Bar ${first}` : `Bars ${first}–${last}`);
