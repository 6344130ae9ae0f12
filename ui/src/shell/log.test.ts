import { describe, expect, it } from "vitest";
import { createLog, type LogEntry } from "./log";

const warn = (message: string): LogEntry => ({ level: "warn", source: "test", message });

function run(entries: LogEntry[]): string[] {
  const sent: string[] = [];
  const log = createLog((entry) => sent.push(`${entry.level} ${entry.source}: ${entry.message}`));
  for (const entry of entries) log.write(entry);
  return sent;
}

const times = (n: number, entry: LogEntry) => Array.from({ length: n }, () => entry);

describe("log folding", () => {
  const cases: { name: string; entries: LogEntry[]; sent: string[] }[] = [
    {
      name: "twelve equal warnings, then another",
      entries: [...times(12, warn("same")), warn("new")],
      sent: ["warn test: same", "warn test: same (10 times in a row)", "warn test: same (12 times in all)", "warn test: new"],
    },
    {
      name: "exactly ten, then another: no total",
      entries: [...times(10, warn("same")), warn("new")],
      sent: ["warn test: same", "warn test: same (10 times in a row)", "warn test: new"],
    },
    { name: "two, then another", entries: [warn("a"), warn("a"), warn("b")], sent: ["warn test: a", "warn test: a (2 times in all)", "warn test: b"] },
    { name: "one, then another", entries: [warn("a"), warn("b"), warn("a")], sent: ["warn test: a", "warn test: b", "warn test: a"] },
    {
      name: "a hundred in a row",
      entries: times(100, warn("x")),
      sent: ["warn test: x", "warn test: x (10 times in a row)", "warn test: x (100 times in a row)"],
    },
    {
      name: "the same text at another level or source is another entry",
      entries: [warn("a"), { level: "error", source: "test", message: "a" }, { level: "error", source: "other", message: "a" }],
      sent: ["warn test: a", "error test: a", "error other: a"],
    },
  ];
  for (const c of cases) it(c.name, () => expect(run(c.entries)).toEqual(c.sent));

  it("error takes any value through errorText", () => {
    const sent: LogEntry[] = [];
    createLog((entry) => sent.push(entry)).error("volume", { reason: 1 });
    expect(sent).toEqual([{ level: "error", source: "volume", message: '{"reason":1}' }]);
  });
});
