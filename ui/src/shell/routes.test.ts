import { describe, expect, it } from "vitest";
import { parseRoute, routeHash, sidebarGroups } from "./routes";
import type { Feature } from "./platform";

describe("routes", () => {
  const cases: { hash: string; features?: Feature[]; destination: string; rest?: string[] }[] = [
    { hash: "", destination: "today" },
    { hash: "#/today", destination: "today" },
    { hash: "#/scales", destination: "scales" },
    { hash: "#/nothing/here", destination: "today" },
    { hash: "#/store", destination: "today" },
    { hash: "#/store", features: ["marketplace"], destination: "store" },
    { hash: "#//tabs//x", destination: "tabs", rest: ["x"] },
    { hash: "#tabs/a/b", destination: "tabs", rest: ["a", "b"] },
    { hash: "#/licences", destination: "licences" },
    { hash: "#/Tabs", destination: "today" },
    { hash: "#/constructor", destination: "today" },
  ];
  for (const c of cases)
    it(`${c.hash || "(empty)"}${c.features ? " with " + c.features.join() : ""}`, () =>
      expect(parseRoute(c.hash, c.features ?? [])).toEqual({ destination: c.destination, rest: c.rest ?? [] }));

  it("writes addresses that read back", () => {
    expect(routeHash("tabs", "id-1")).toBe("#/tabs/id-1");
    expect(parseRoute(routeHash("tabs", "id-1"), [])).toEqual({ destination: "tabs", rest: ["id-1"] });
  });

  it("the sidebar lists the destinations in their groups", () => {
    expect(sidebarGroups().map((g) => [g.heading, g.items.map((i) => i.title)])).toEqual([
      ["", ["Today", "My Progress"]],
      ["Practice", ["Tuner", "Metronome", "Tabs", "Exercises", "Routines"]],
      ["Music Theory", ["Chords", "Scales"]],
    ]);
  });
});
