import { describe, expect, it } from "vitest";
import { presetName } from "./preset_name";

describe("preset names", () => {
  it.each([
    ["  Warm-up  ", "Warm-up"],
    ["x".repeat(40), "x".repeat(38)],
    // 37 letters, a space, then more: the cut leaves the space, the trim takes it.
    [`${"a".repeat(37)} bcd`, "a".repeat(37)],
    // A character outside the basic plane stays whole at the cut.
    [`${"a".repeat(37)}\u{1F3B8}\u{1F3B8}`, `${"a".repeat(37)}\u{1F3B8}`],
    ["   ", ""],
  ])("%j is kept as %j", (text, kept) => {
    const name = presetName(text);
    expect(name).toBe(kept);
    expect(name).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/);
  });
});
