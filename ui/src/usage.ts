// Usage statistics from the interface: the current screen, the events the
// screens report, and tagged controls recorded without code in each handler.
// The core checks everything against its catalogue and keeps nothing without
// the player's consent; every call here ignores its failures.
import { invoke as coreInvoke } from "./bridge";

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

let send: Invoke = coreInvoke as Invoke;
let currentScreen: string | undefined;

/** Where the calls go (the start-up passes its own invoke). */
export function sendThrough(invoke: Invoke): void {
  send = invoke;
  currentScreen = undefined;
}

type Value = string | number | boolean | null | undefined;

/** The properties that carry a value: absent, null and blank texts are left out. */
export function compose(entries: [string, Value][]): Record<string, string | number | boolean> {
  const props: Record<string, string | number | boolean> = {};
  for (const [key, value] of entries) {
    if (value === undefined || value === null) continue;
    if (typeof value === "string" && value.trim() === "") continue;
    if (typeof value === "number" && !Number.isFinite(value)) continue;
    props[key] = value;
  }
  return props;
}

function event(name: string, props: Record<string, string | number | boolean>): void {
  const args: Record<string, unknown> = { name, props };
  if (currentScreen !== undefined) args.screen = currentScreen;
  send("usage_event", args).catch(() => {});
}

export function screen(destination: string): void {
  if (destination === currentScreen) return;
  currentScreen = destination;
  send("usage_screen", { screen: destination }).catch(() => {});
}

export function current(): string | undefined {
  return currentScreen;
}

export type By = "button" | "shortcut" | "menu";

export function used(control: string, by: By, extra: { option?: string; value?: number; device?: string } = {}): void {
  event("used", compose([["control", control], ["by", by], ["option", extra.option], ["value", extra.value], ["device", extra.device]]));
}

export const usedOption = (control: string, option: string, by: By = "button") => used(control, by, { option });
export const usedValue = (control: string, value: number, by: By = "button") => used(control, by, { value });
/** A device choice: "default" for the system's own, else "chosen" with its name. */
export const usedDevice = (control: string, device: string | null, by: By = "button") =>
  device === null ? used(control, by, { option: "default" }) : used(control, by, { option: "chosen", device });
export const usedByMenu = (control: string, option?: string) => used(control, "menu", { option });
export const onOff = (on: boolean) => (on ? "on" : "off");

export interface PackFacts {
  id?: string | null;
  version?: number | null;
  place?: number | null;
}
export interface SongFacts {
  artist?: string | null;
  title?: string | null;
}

function packEntries(pack: PackFacts | undefined): [string, Value][] {
  return [
    ["pack", pack?.id],
    ["pack_version", pack?.version],
    ["pack_place", pack?.place],
  ];
}

export interface PlayedAbout {
  what: "tab" | "exercise" | "metronome" | "chords" | "preview";
  exercise?: "tab" | "chordChange" | "scale" | "custom";
  routine?: boolean;
  speed?: number;
  loop?: boolean;
  click?: boolean;
  ramp?: boolean;
  /** false, or the retuning's shift */
  retuned?: false | { shift: number };
  bpm?: number;
  countIn?: boolean;
  pack?: PackFacts;
  song?: SongFacts;
  /** the pack's id when it is shipped, "own" for another, none when nothing plays */
  soundPack?: string | null;
}

export function playedProps(about: PlayedAbout, seconds: number): Record<string, string | number | boolean> {
  const retuned: [string, Value][] =
    about.retuned === undefined ? [] : about.retuned === false ? [["retuned", false]] : [["retuned", true], ["shift", about.retuned.shift]];
  return compose([
    ["what", about.what],
    ["exercise", about.exercise],
    ["routine", about.routine],
    ["speed", about.speed],
    ["loop", about.loop],
    ["click", about.click],
    ["ramp", about.ramp],
    ...retuned,
    ["seconds", Math.round(seconds)],
    ["bpm", about.bpm === undefined ? undefined : Math.round(about.bpm)],
    ["count_in", about.countIn],
    ...packEntries(about.pack),
    ["artist", about.song?.artist],
    ["title", about.song?.title],
    ["sound_pack", about.soundPack],
  ]);
}
export const played = (about: PlayedAbout, seconds: number) => event("played", playedProps(about, seconds));

export interface RatedFacts {
  exercise?: "tab" | "chordChange" | "scale" | "custom";
  routine?: boolean;
  bpm?: number;
  seconds?: number;
  pack?: PackFacts;
}
export function ratedProps(rating: "good" | "medium" | "bad" | "none", facts: RatedFacts) {
  return compose([
    ["rating", rating],
    ["exercise", facts.exercise],
    ["routine", facts.routine],
    ["bpm", facts.bpm],
    ["seconds", facts.seconds === undefined ? undefined : Math.round(facts.seconds)],
    ...packEntries(facts.pack),
  ]);
}
export const rated = (rating: "good" | "medium" | "bad" | "none", facts: RatedFacts) => event("rated", ratedProps(rating, facts));

export const routine = (result: "finished" | "abandoned", steps: number, done: number, seconds: number) =>
  event("routine", compose([["result", result], ["steps", steps], ["done", done], ["seconds", Math.round(seconds)]]));

export interface AddedFacts {
  result: "added" | "failed";
  from: "tile" | "hero" | "page";
  pack?: PackFacts;
}
export const addedProps = (facts: AddedFacts) =>
  compose([["kind", "exercisePack"], ["result", facts.result], ["from", facts.from], ["pack", facts.pack?.id], ["pack_version", facts.pack?.version]]);
export const added = (facts: AddedFacts) => event("added", addedProps(facts));

export interface ImportedFacts {
  format: "gp3" | "gp4" | "gp5" | "gpx" | "gp" | "other";
  result: "imported" | "refused" | "failed";
  from: "panel" | "drop" | "finder";
  as: "tab" | "exercise";
  folder?: boolean;
  folderFiles?: number;
  song?: SongFacts;
}
export const importedProps = (facts: ImportedFacts) =>
  compose([
    ["format", facts.format],
    ["result", facts.result],
    ["from", facts.from],
    ["as", facts.as],
    ["folder", facts.folder],
    ["folder_files", facts.folderFiles],
    ["artist", facts.song?.artist],
    ["title", facts.song?.title],
  ]);
export const imported = (facts: ImportedFacts) => event("imported", importedProps(facts));

// ---- Tagged controls ----

/** The least of an element that the click capture reads. */
export interface Tagged {
  getAttribute(name: string): string | null;
  hasAttribute(name: string): boolean;
  parentElement: Tagged | null;
}

/** The control a click on `target` uses, or none. */
export function usageTagOf(target: Tagged | null): { control: string; option?: string } | undefined {
  let at = target;
  while (at && !at.hasAttribute("data-usage") && !at.hasAttribute("data-usage-none")) at = at.parentElement;
  if (!at || at.hasAttribute("data-usage-none")) return undefined;
  if (at.hasAttribute("disabled") || at.getAttribute("aria-disabled") === "true") return undefined;
  const control = at.getAttribute("data-usage");
  if (!control) return undefined;
  const option = at.getAttribute("data-usage-option");
  return option === null ? { control } : { control, option };
}

interface EventSource {
  addEventListener(type: string, listener: (event: { target: unknown }) => void, options?: boolean | { capture?: boolean }): void;
}

let skipNextClick = false;

/** A drag gesture that ends in a click marks that click to be skipped. */
export function dragEnded(): void {
  skipNextClick = true;
}

/** Installs the click capture once at start, before the page's own handlers. */
export function installClickCapture(doc: EventSource = document as unknown as EventSource): void {
  doc.addEventListener("pointerdown", () => (skipNextClick = false), { capture: true });
  doc.addEventListener(
    "click",
    (event) => {
      if (skipNextClick) {
        skipNextClick = false;
        return;
      }
      const tag = usageTagOf(event.target as Tagged | null);
      if (tag) used(tag.control, "button", { option: tag.option });
    },
    { capture: true },
  );
}

// ---- Keys that step a value ----

const held = new Map<string, { from: number; to: number }>();

/** A key handler stepped `control` to `value`; the first press notes where it began. */
export function keyStepped(control: string, from: number, value: number): void {
  const entry = held.get(control);
  if (entry) entry.to = value;
  else held.set(control, { from, to: value });
}

/** At keyup or when the window loses focus: records each final value that differs from its start. */
export function keysReleased(): void {
  for (const [control, { from, to }] of held) if (to !== from) used(control, "shortcut", { value: to });
  held.clear();
}

export function installKeyRelease(win: EventSource = window as unknown as EventSource): void {
  win.addEventListener("keyup", () => keysReleased());
  win.addEventListener("blur", () => keysReleased());
}
