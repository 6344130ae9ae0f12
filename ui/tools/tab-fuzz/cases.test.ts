// Every damaged tab kept as a recipe under cases/ (each one hung, exhausted
// memory or failed unforeseen before the reading path was bounded), and the
// files made here, end through the steps of opening a tab in a score or the
// reader's refusal.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { cook, type Recipe, TESTDATA } from "./recipes";
import { isRefusal, runSteps } from "./steps";

const folder = join(import.meta.dirname, "cases");
const kept = readdirSync(folder).filter((f) => f.endsWith(".json")).sort();

const made: [string, Recipe][] = [
  ["a container whose entry points back at an earlier sector", { made: "tiny-container", pointers: [1], at: 2 }],
  ["a zip of 20,000 empty entries", { made: "empty-zip-entries", count: 20_000 }],
];

async function outcome(bytes: Uint8Array): Promise<string> {
  try {
    await runSteps(bytes);
    return "read";
  } catch (error) {
    return isRefusal(error) ? "refused" : `failed: ${String(error)}`;
  }
}

describe.skipIf(!existsSync(TESTDATA))("damaged tabs", () => {
  test.each(kept)("%s ends in a score or the refusal", async (name) => {
    const recipe = JSON.parse(readFileSync(join(folder, name), "utf8")) as Recipe;
    expect(["read", "refused"]).toContain(await outcome(cook(recipe)));
  });
});

describe("tabs made here", () => {
  test.each(made)("%s is refused", async (_, recipe) => {
    expect(await outcome(cook(recipe))).toBe("refused");
  });
});
