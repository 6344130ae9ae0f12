import { describe, expect, it } from "vitest";
import { chartOf, dayLines, tempoLines } from "./progress_chart";

// In Berlin 29 March 2026 has 23 hours: the clock goes forward at 2:00.
process.env.TZ = "Europe/Berlin";
const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime();

describe("progress chart", () => {
  it("day lines sit at local noon by calendar days, across a change of clock", () => {
    expect(local(2026, 3, 30) - local(2026, 3, 29)).toBe(23 * 3600_000);
    const lines = dayLines(local(2026, 3, 28, 9), local(2026, 3, 30, 20));
    expect(lines.map((l) => [new Date(l.time).getHours(), l.label])).toEqual([
      [12, "28 Mar"],
      [12, "29 Mar"],
      [12, "30 Mar"],
    ]);
  });

  it.each([
    // noon before the first entry is left out
    [local(2026, 5, 1, 13), local(2026, 5, 2, 11), 0],
    // a week thins to every third line
    [local(2026, 5, 1, 9), local(2026, 5, 7, 13), 3],
  ])("lines between %i and %i", (first, last, count) => {
    const lines = dayLines(first, last);
    if (count === 0) expect(lines.map((l) => l.time)).toEqual([(first + last) / 2]);
    else expect(lines.map((l) => l.label)).toEqual(["1 May", "4 May", "7 May"]);
  });

  it.each([
    [80, 120, [80, 100, 120]],
    [95, 105, [95, 100, 105]],
    [40, 300, [100, 200, 300]],
  ])("tempo lines from %i to %i", (low, high, lines) => {
    expect(tempoLines(low, high)).toEqual(lines);
  });

  it("a narrow range is widened to 10 BPM; one time is the middle", () => {
    const chart = chartOf([{ recordedAt: 5, bpm: 100 }], 102);
    expect([chart.low, chart.high, chart.x(5), chart.y(chart.high), chart.y(chart.low)]).toEqual([96, 106, 143, 6, 120]);
  });
});
