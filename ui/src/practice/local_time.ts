// Local calendar days for the practice views. A day is stepped with
// new Date(y, m, d + i), never by a fixed count of milliseconds, so days of
// 23 and 25 hours and days whose midnight is skipped come out right; a day
// starts at its first instant. Names come from fixed English tables.

export const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
export const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
export const short = (name: string) => name.slice(0, 3);

/** A local calendar day. `key` orders days and is equal for equal days. */
export interface Day {
  y: number;
  m: number;
  d: number;
  key: number;
}

export const dayKeyOf = (y: number, m: number, d: number) => (y * 16 + m) * 32 + d;
export const monthKeyOf = (y: number, m: number) => y * 16 + m;

function dayOfDate(date: Date): Day {
  const y = date.getFullYear();
  const m = date.getMonth();
  const d = date.getDate();
  return { y, m, d, key: dayKeyOf(y, m, d) };
}

/** The local day of a time. */
export const dayOf = (time: number): Day => dayOfDate(new Date(time));

/** The day `i` days after `day` (before when negative). */
export const addDays = (day: Pick<Day, "y" | "m" | "d">, i: number): Day => dayOfDate(new Date(day.y, day.m, day.d + i));

/** The first instant of the day (01:00 where a clock change skips midnight). */
export const dayStart = (day: Pick<Day, "y" | "m" | "d">): number => new Date(day.y, day.m, day.d).getTime();

/** The first instant of the next day. */
export const nextMidnight = (day: Pick<Day, "y" | "m" | "d">): number => new Date(day.y, day.m, day.d + 1).getTime();

/** Days from `first` to `last`, both included. */
export function daysBetween(first: Day, last: Day): Day[] {
  const days: Day[] = [];
  for (let i = 0; ; i += 1) {
    const day = addDays(first, i);
    if (day.key > last.key) return days;
    days.push(day);
  }
}

/** Monday = 0 … Sunday = 6. */
export const weekdayFromMonday = (day: Pick<Day, "y" | "m" | "d">) => (new Date(day.y, day.m, day.d).getDay() + 6) % 7;
export const weekdayName = (day: Pick<Day, "y" | "m" | "d">) => WEEKDAYS[new Date(day.y, day.m, day.d).getDay()];

/** "<Weekday>, <day> <Month>", with " <year>" when `withYear`. */
export const longDayText = (day: Day, withYear = false) =>
  `${weekdayName(day)}, ${day.d} ${MONTHS[day.m]}${withYear ? ` ${day.y}` : ""}`;

/**
 * Practice time: "<m>min" below an hour, else "<h>:<mm>h"; negatives count 0.
 * Whole minutes are floored, so a total under a minute that is not nothing
 * reads "<1min", never "0min" as if nothing was played.
 */
export function timeText(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  if (s > 0 && s < 60) return "<1min";
  if (s < 3600) return `${Math.floor(s / 60)}min`;
  return `${Math.floor(s / 3600)}:${String(Math.floor((s % 3600) / 60)).padStart(2, "0")}h`;
}

/** Two-digit hours and minutes of a time, local. */
export function clockText(time: number): string {
  const date = new Date(time);
  return `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
}
