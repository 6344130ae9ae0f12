import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { commandHeld, controlHeld, keyText, modifierNamed, plainKeyAllowed, splitCombination, readFeatures, readPlatform, systemName, computerName, type Platform } from "./platform";

describe("key names", () => {
  const cases: { combination: string; platform: Platform; text: string }[] = [
    { combination: "Control+Command+S", platform: "macos", text: "⌃⌘S" },
    { combination: "Control+Command+S", platform: "windows", text: "Ctrl+Alt+S" },
    { combination: "Control+Command+S", platform: "linux", text: "Ctrl+Alt+S" },
    { combination: "Command+Shift+Option+Control+K", platform: "macos", text: "⌃⌥⇧⌘K" },
    { combination: "Shift+Option+Command+K", platform: "linux", text: "Ctrl+Alt+Shift+K" },
    { combination: "Option+↑", platform: "windows", text: "Alt+↑" },
    { combination: "Command+Backspace", platform: "macos", text: "⌘⌫" },
    { combination: "Command+Return", platform: "linux", text: "Ctrl+Enter" },
    { combination: "Return", platform: "macos", text: "Return" },
    { combination: "Command++", platform: "linux", text: "Ctrl++" },
    { combination: "Space", platform: "linux", text: "Space" },
    { combination: "Alt+← →", platform: "linux", text: "Alt+← →" },
    { combination: "Alt+← →", platform: "macos", text: "⌥← →" },
    { combination: "CmdOrCtrl+F", platform: "linux", text: "Ctrl+F" },
    { combination: "CmdOrCtrl+F", platform: "macos", text: "⌘F" },
    { combination: "Hyper+K", platform: "linux", text: "Hyper+K" },
  ];
  for (const c of cases) it(`${c.combination} on ${c.platform}`, () => expect(keyText(c.combination, c.platform)).toBe(c.text));

  it("every key combination the interface shows names only modifiers of the table", () => {
    const files: string[] = [];
    const walk = (folder: string) => {
      for (const name of readdirSync(folder)) {
        const path = join(folder, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
      }
    };
    walk(join(import.meta.dirname, ".."));
    const combinations = files.flatMap((file) =>
      [...readFileSync(file, "utf8").matchAll(/\b(?:keys|combination)(?::\s*|=)"([^"]+)"/g)].map((m) => ({ file, combination: m[1] })),
    );
    expect(combinations.length).toBeGreaterThan(20);
    const unknown = combinations.filter(({ combination }) => splitCombination(combination).modifiers.some((name) => !modifierNamed(name)));
    expect(unknown).toEqual([]);
  });

  it("reads modifiers as the platform names them", () => {
    const ctrl = { metaKey: false, ctrlKey: true, altKey: false, shiftKey: false };
    const superKey = { ...ctrl, ctrlKey: false, metaKey: true };
    expect([commandHeld(ctrl, "linux"), controlHeld(superKey, "linux"), commandHeld(ctrl, "macos"), controlHeld(ctrl, "macos")]).toEqual([
      true,
      true,
      false,
      true,
    ]);
  });

  it("names the computer and the system", () => {
    expect((["macos", "windows", "linux"] as const).map((p) => `${computerName(p)} ${systemName(p)}`)).toEqual([
      "Mac macOS",
      "PC Windows",
      "PC Linux",
    ]);
  });

  it("plain keys act only without modifiers and with nothing open", () => {
    const none = { metaKey: false, ctrlKey: false, altKey: false, shiftKey: true };
    const empty = { querySelector: () => null };
    const open = { querySelector: () => ({}) as Element };
    expect([plainKeyAllowed(none, empty), plainKeyAllowed({ ...none, altKey: true }, empty), plainKeyAllowed(none, open)]).toEqual([
      true,
      false,
      false,
    ]);
  });
});

describe("platform and features answers", () => {
  const cases: { name: string; answer: { ok: true; value: unknown } | { ok: false; error: string }; platform: Platform; warnings: string[] }[] = [
    { name: "macos", answer: { ok: true, value: "macos" }, platform: "macos", warnings: [] },
    { name: "windows", answer: { ok: true, value: "windows" }, platform: "windows", warnings: [] },
    { name: "linux is this build's own answer", answer: { ok: true, value: "linux" }, platform: "linux", warnings: [] },
    {
      name: "another answer warns once",
      answer: { ok: true, value: "beos" },
      platform: "macos",
      warnings: ['platform: the Mac\'s keys: the app shell named "beos"'],
    },
    { name: "a refusal warns", answer: { ok: false, error: "not built yet: platform" }, platform: "macos", warnings: ["platform: the Mac's keys: not built yet: platform"] },
  ];
  for (const c of cases)
    it(c.name, () => {
      const warnings: string[] = [];
      expect(readPlatform(c.answer, (source, text) => warnings.push(`${source}: ${text}`))).toBe(c.platform);
      expect(warnings).toEqual(c.warnings);
    });

  it("features keep only the known names", () => {
    const warnings: string[] = [];
    const warn = (source: string, text: string) => warnings.push(`${source}: ${text}`);
    expect(readFeatures({ ok: true, value: ["account", "teleport", "marketplace", "account"] }, warn)).toEqual(["account", "marketplace"]);
    expect(readFeatures({ ok: true, value: "marketplace" }, warn)).toEqual([]);
    expect(readFeatures({ ok: false, error: "down" }, warn)).toEqual([]);
    expect(warnings).toEqual(["features: none shown: down"]);
  });
});
