import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import * as usage from "./usage";
import { allKindIds } from "./theory/chord_kinds";
import { buildCatalogue } from "../tools/usage-catalogue.mjs";

type Sent = [string, Record<string, unknown> | undefined];
let sent: Sent[] = [];
beforeEach(() => {
  sent = [];
  usage.sendThrough(async (command, args) => void sent.push([command, args]));
});

describe("composers", () => {
  it.each([
    [
      "a tab with a song and a pack",
      usage.playedProps(
        { what: "tab", speed: 0.75, loop: true, retuned: { shift: -2 }, bpm: 119.6, countIn: true, pack: { id: "rock-1", version: 3, place: 0 }, song: { artist: " ", title: "Riff" }, soundPack: "own" },
        61.4,
      ),
      { what: "tab", speed: 0.75, loop: true, retuned: true, shift: -2, seconds: 61, bpm: 120, count_in: true, pack: "rock-1", pack_version: 3, pack_place: 0, title: "Riff", sound_pack: "own" },
    ],
    [
      "the metronome with no kit",
      usage.playedProps({ what: "metronome", click: true, retuned: false, soundPack: null, pack: { id: null } }, 10),
      { what: "metronome", click: true, retuned: false, seconds: 10 },
    ],
    ["a rating", usage.ratedProps("good", { exercise: "scale", bpm: 90, seconds: 29.5, pack: { place: 2 } }), { rating: "good", exercise: "scale", bpm: 90, seconds: 30, pack_place: 2 }],
    ["an added pack", usage.addedProps({ result: "added", from: "tile", pack: { id: "p", version: 1, place: 4 } }), { kind: "exercisePack", result: "added", from: "tile", pack: "p", pack_version: 1 }],
    [
      "an import with a blank artist",
      usage.importedProps({ format: "gp5", result: "imported", from: "drop", as: "tab", song: { artist: "", title: "Song" } }),
      { format: "gp5", result: "imported", from: "drop", as: "tab", title: "Song" },
    ],
  ])("%s", (_name, props, expected) => {
    expect(props).toEqual(expected);
    expect(Object.keys(props)).toEqual(Object.keys(expected));
  });

  it("sends events with the current screen, a device choice by its kind", () => {
    usage.screen("tabs");
    usage.screen("tabs");
    usage.usedDevice("settings.output", null);
    usage.usedDevice("settings.output", "Headphones");
    expect(sent).toEqual([
      ["usage_screen", { screen: "tabs" }],
      ["usage_event", { name: "used", props: { control: "settings.output", by: "button", option: "default" }, screen: "tabs" }],
      ["usage_event", { name: "used", props: { control: "settings.output", by: "button", option: "chosen", device: "Headphones" }, screen: "tabs" }],
    ]);
  });
});

function element(attrs: Record<string, string>, parent: usage.Tagged | null = null): usage.Tagged {
  return { getAttribute: (n) => attrs[n] ?? null, hasAttribute: (n) => n in attrs, parentElement: parent };
}

describe("click capture", () => {
  const button = element({ "data-usage": "tabs.zoom", "data-usage-option": "in" });
  const icon = element({}, button);
  it.each([
    ["the icon inside a tagged button", icon, { control: "tabs.zoom", option: "in" }],
    ["a disabled button", element({ "data-usage": "market.add", disabled: "" }), undefined],
    ["an aria-disabled one", element({ "data-usage": "market.add", "aria-disabled": "true" }), undefined],
    ["aria-disabled false", element({ "data-usage": "market.add", "aria-disabled": "false" }), { control: "market.add" }],
    ["inside data-usage-none", element({}, element({ "data-usage-none": "" }, button)), undefined],
    ["nothing tagged", element({}), undefined],
  ])("%s", (_name, target, tag) => expect(usage.usageTagOf(target)).toEqual(tag));

  it("listens in the capture phase and skips the click that ends a drag", () => {
    const listeners = new Map<string, (e: { target: unknown }) => void>();
    const captures: unknown[] = [];
    usage.installClickCapture({ addEventListener: (type, listener, options) => (listeners.set(type, listener), captures.push(options)) });
    expect(captures).toEqual([{ capture: true }, { capture: true }]);
    const click = listeners.get("click")!;
    usage.dragEnded();
    click({ target: button });
    click({ target: button });
    usage.dragEnded();
    listeners.get("pointerdown")!({ target: button });
    click({ target: button });
    expect(sent.length).toBe(2);
  });
});

describe("held keys", () => {
  it("records the final value once at release, nothing when it came back", () => {
    for (const v of [101, 102, 112]) usage.keyStepped("tempo.number", 100, v);
    usage.keyStepped("transport.speed", 1, 1.25);
    usage.keyStepped("transport.speed", 1, 1);
    usage.keysReleased();
    usage.keysReleased();
    expect(sent).toEqual([["usage_event", { name: "used", props: { control: "tempo.number", by: "shortcut", value: 112 } }]]);
  });
});

describe("the catalogue names what the interface sends", () => {
  const vocabulary = JSON.parse(readFileSync(join(import.meta.dirname, "../tools/usage_vocabulary.json"), "utf8"));
  const catalogue = buildCatalogue(vocabulary, allKindIds());

  function sources(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return sources(path);
      return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
    });
  }

  it("every data-usage name and option", () => {
    const refused: string[] = [];
    let seen = 0;
    for (const file of sources(import.meta.dirname)) {
      const text = readFileSync(file, "utf8");
      // As an attribute, data-usage="x" data-usage-option="y", or as props, "data-usage": "x".
      for (const m of text.matchAll(/"?data-usage"?(?:=|: )"([^"]+)"(?:[^>}]*?"?data-usage-option"?(?:=|: )"([^"{]+)")?/g)) {
        seen++;
        const options = catalogue.controls[m[1]];
        if (options === undefined) refused.push(`${file}: ${m[1]}`);
        else if (m[2] !== undefined && !(Array.isArray(options) && options.includes(m[2]))) refused.push(`${file}: ${m[1]} ${m[2]}`);
      }
    }
    expect(refused).toEqual([]);
    expect(seen).toBeGreaterThan(0);
  });

  it("holds 42 chart kinds and 4,488 named ones, each once", () => {
    expect(catalogue.chordKinds.length).toBe(42 + 4488);
    expect(Object.keys(catalogue.controls).length).toBe(245);
  });
});
