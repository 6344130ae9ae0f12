// The page side of the practice views benchmark: a made-up history and the
// timed recomputes of My Progress, run inside Chromium.
import { historyOf, progressView, recordsOf, type EntryRecord, type LogRecord, type Period } from "../../../ui/src/practice/progress_view";

const KINDS = ["exercise", "tab", "metronome", "chords", "scale"];

function made(logCount: number, entryCount: number, now: number) {
  let seed = 11;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const exercises = Array.from({ length: 400 }, (_, i) => ({ id: `e${i}`, name: `Exercise ${i}`, targetBpm: 80 + (i % 12) * 10 }));
  const tabs = Array.from({ length: 150 }, (_, i) => ({ id: `t${i}`, name: `Tab ${i}` }));
  // Three years of practice, a few logs on most days, in time order.
  const span = 3 * 365 * 86_400_000;
  const starts = Array.from({ length: logCount }, () => now - Math.floor(next() * span)).sort((a, b) => a - b);
  const logs: LogRecord[] = starts.map((startedAt) => {
    const kind = KINDS[Math.floor(next() * KINDS.length)];
    const e = exercises[Math.floor(next() * exercises.length * 1.05)] ?? null;
    const t = tabs[Math.floor(next() * tabs.length * 1.05)] ?? null;
    return {
      kind,
      exerciseId: kind === "exercise" && e ? e.id : null,
      tabId: kind === "tab" && t ? t.id : null,
      name: kind === "exercise" ? (e?.name ?? "Gone") : kind === "tab" ? (t?.name ?? "Gone tab") : "Metronome",
      startedAt,
      seconds: 3 + Math.floor(next() * 1500),
    };
  });
  const times = Array.from({ length: entryCount }, () => now - Math.floor(next() * span)).sort((a, b) => a - b);
  const ratings = ["good", "medium", "bad"] as const;
  const entries: EntryRecord[] = times.map((recordedAt, i) => ({
    id: `p${i}`,
    exerciseId: exercises[Math.floor(next() * exercises.length)].id,
    recordedAt,
    bpm: 40 + Math.floor(next() * 200),
    rating: ratings[Math.floor(next() * 3)],
    seconds: 60,
  }));
  return { exercises, tabs, logs, entries };
}

let data: ReturnType<typeof made> | null = null;
let now = 0;

export function setup(logCount: number, entryCount: number): { days: number } {
  now = Date.now();
  data = made(logCount, entryCount, now);
  return { days: historyOf(data.logs, data.entries).days.size };
}

/** Milliseconds of each run: the whole recompute from the fetched history, or only the view for a period change. */
export function time(period: Period, runs: number, whole: boolean): number[] {
  const d = data!;
  const records = recordsOf(d.exercises, d.tabs);
  const history = historyOf(d.logs, d.entries);
  const out: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    const t0 = performance.now();
    const h = whole ? historyOf(d.logs, d.entries) : history;
    const view = progressView({ history: h, records: whole ? recordsOf(d.exercises, d.tabs) : records, exercises: d.exercises, now, period, held: null });
    if (view.cards.length !== 4) throw new Error("no view");
    out.push(performance.now() - t0);
  }
  return out;
}
