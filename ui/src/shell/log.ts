// The interface's log lines, carried into the core's log file. A run of equal
// entries is folded: the first is sent, then one at every power of ten, and
// the total once when a different entry ends the run.
import { invoke } from "../bridge";
import { errorText } from "./error_text";

export type LogLevel = "info" | "warn" | "error";

export interface LogEntry {
  level: LogLevel;
  source: string;
  message: string;
}

const LEVEL_NUMBER: Record<LogLevel, number> = { info: 3, warn: 4, error: 5 };

function isPowerOfTenFromTen(n: number): boolean {
  if (n < 10) return false;
  while (n % 10 === 0) n /= 10;
  return n === 1;
}

function same(a: LogEntry, b: LogEntry): boolean {
  return a.level === b.level && a.source === b.source && a.message === b.message;
}

/** A folding log that hands each line to be sent to `send`. */
export function createLog(send: (entry: LogEntry) => void) {
  let last: LogEntry | undefined;
  let count = 0;

  function write(entry: LogEntry): void {
    if (last && same(entry, last)) {
      count += 1;
      if (isPowerOfTenFromTen(count)) send({ ...entry, message: `${entry.message} (${count} times in a row)` });
      return;
    }
    if (last && count > 1 && !isPowerOfTenFromTen(count)) {
      send({ ...last, message: `${last.message} (${count} times in all)` });
    }
    send(entry);
    last = entry;
    count = 1;
  }

  return {
    write,
    error: (source: string, value: unknown) => write({ level: "error", source, message: errorText(value) }),
    warn: (source: string, text: string) => write({ level: "warn", source, message: text }),
    info: (source: string, text: string) => write({ level: "info", source, message: text }),
  };
}

let sending: Promise<unknown> = Promise.resolve();

export function sendToCore(entry: LogEntry): void {
  // One line at a time: calls sent side by side may reach the core in another
  // order. The log is best-effort: a lost line is not retried.
  const args = { level: LEVEL_NUMBER[entry.level], message: entry.message, location: entry.source };
  sending = sending.then(() => invoke("plugin:log|log", args)).catch(() => {});
}

export const log = createLog(sendToCore);
