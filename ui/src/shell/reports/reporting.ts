// What the report sheets and the interface's error reports carry: frames read
// from V8 and WebKit stacks, the key that keeps a repeat from being sent,
// the chunk ids the build stamps on its scripts, the problem report's
// request, and how refusals read.
import { errorText } from "../error_text";
import type { Route } from "../routes";
import type { OpenParts } from "./open_now";

export interface JsFrame {
  function: string;
  file: string;
  line: number | null;
  column: number | null;
  chunkId?: string;
}

export interface InterfaceError {
  source: "error" | "unhandledrejection";
  name: string;
  message: string;
  frames: JsFrame[];
}

const MAX_FRAMES = 50;
const MESSAGE_LIMIT = 2000;

function splitLocation(location: string): Pick<JsFrame, "file" | "line" | "column"> {
  const match = /^(.*):(\d+):(\d+)$/.exec(location);
  if (match) return { file: match[1], line: Number(match[2]), column: Number(match[3]) };
  return { file: location, line: null, column: null };
}

function cleanFunction(name: string): string {
  return name.replace(/^(async |new )/, "");
}

/** One frame of a stack line, or none. */
export function frameOfLine(raw: string): JsFrame | null {
  const line = raw.trim();
  if (line === "") return null;
  let fn = "";
  let location: string;
  if (line.startsWith("at ")) {
    const rest = line.slice(3);
    const inner = /^(.*?) \((.*)\)$/.exec(rest);
    if (inner) {
      fn = inner[1];
      location = inner[2];
    } else location = rest;
  } else if (line.includes("@")) {
    const at = line.indexOf("@");
    fn = line.slice(0, at);
    location = line.slice(at + 1);
  } else if (/^.*:\d+:\d+$/.test(line)) location = line;
  else return null;
  const frame: JsFrame = { function: cleanFunction(fn), ...splitLocation(location) };
  return frame.function === "" && frame.file === "" ? null : frame;
}

/** The frames of a stack text, at most 50; the "Name: message" head of V8 is no frame. */
export function stackFrames(stack: string, head?: string): JsFrame[] {
  let text = stack;
  if (head && text.startsWith(head)) text = text.slice(head.length);
  const frames: JsFrame[] = [];
  for (const line of text.split("\n")) {
    const frame = frameOfLine(line);
    if (frame) frames.push(frame);
    if (frames.length === MAX_FRAMES) break;
  }
  return frames;
}

// The chunk ids the build's plugin records: [id, the chunk's own address].
declare global {
  var __chordovaChunks: [string, string][] | undefined;
}

/** Each stamped script's id by its address, the file its frames name. */
export function chunkIds(records = globalThis.__chordovaChunks ?? []): Map<string, string> {
  return new Map(records.map(([id, address]) => [address, id]));
}

interface Located {
  filename?: string;
  lineno?: number;
  colno?: number;
}

/** The report of an uncaught error's or a rejection's value. */
export function interfaceError(
  source: InterfaceError["source"],
  value: unknown,
  at: Located = {},
  chunks: Map<string, string> = chunkIds(),
): InterfaceError {
  const isError = value instanceof Error;
  const name = isError ? value.name || "Error" : "Error";
  const full = isError ? String(value.message) : errorText(value);
  const message = full.length > MESSAGE_LIMIT ? `${full.slice(0, MESSAGE_LIMIT)}…` : full;
  let frames: JsFrame[] = [];
  if (isError && typeof value.stack === "string") frames = stackFrames(value.stack, `${value.name}: ${value.message}`);
  if (frames.length === 0 && at.filename)
    frames = [{ function: "", file: at.filename, line: at.lineno ?? null, column: at.colno ?? null }];
  for (const frame of frames) {
    const id = chunks.get(frame.file);
    if (id) frame.chunkId = id;
  }
  return { source, name, message, frames };
}

/** Name, message and first frame, one a line. */
export function errorKey(error: InterfaceError): string {
  const f = error.frames[0];
  const first = f ? `${f.function}@${[f.file, f.line ?? "", f.column ?? ""].join(":")}` : "";
  return [error.name, error.message, first].join("\n");
}

const MEMORY_LIMIT = 100;

/** The keys sent in this run: a repeat is not sent, and after 100 nothing is. */
export function createErrorMemory() {
  const sent = new Set<string>();
  return {
    /** True when the report is to go out; it is then remembered. */
    take(error: InterfaceError): boolean {
      const key = errorKey(error);
      if (sent.has(key) || sent.size >= MEMORY_LIMIT) return false;
      sent.add(key);
      return true;
    },
    clear: () => sent.clear(),
  };
}

// The problem report's request.

export interface OpenThing {
  kind: string;
  name: string;
  settings: unknown;
}

export interface FileOf {
  kind: "tab" | "exercise";
  id: string;
}

export interface SendRequest {
  description: string;
  email: string;
  language: string;
  route: string;
  storage: Record<string, unknown>;
  open: OpenThing | null;
  file: FileOf | null;
  crash: boolean;
}

/** What is open when a sheet opens, with the file that may go along. */
export interface OpenCapture {
  open: OpenThing;
  file: FileOf | null;
  attachLabel: string | null;
}

/** Maps become objects and sets lists, so the settings read as plain JSON. */
export function plainJson(value: unknown): unknown {
  if (value instanceof Map) return Object.fromEntries([...value].map(([k, v]) => [String(k), plainJson(v)]));
  if (value instanceof Set) return [...value].map(plainJson);
  if (Array.isArray(value)) return value.map(plainJson);
  if (value && typeof value === "object") return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, plainJson(v)]));
  return value;
}

/** Every "chordova." entry of the storage, parsed as JSON where it parses. */
export function storedSettings(storage: Storage | undefined): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!storage) return out;
  try {
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (!key?.startsWith("chordova.")) continue;
      const text = storage.getItem(key) ?? "";
      try {
        out[key] = JSON.parse(text);
      } catch {
        out[key] = text;
      }
    }
  } catch {
    // storage that cannot be read adds nothing
  }
  return out;
}

interface Listed {
  id: string;
  title?: string;
  name?: string;
  fileName?: string | null;
  [key: string]: unknown;
}

/** The tab or exercise of the route, found among the library answers the page holds. */
export type FindRecord = (collection: "tabs" | "exercises", id: string) => Listed | undefined;

export function captureOpen(route: Route, find: FindRecord, metronome: unknown, live: Partial<OpenParts> = {}): OpenCapture | null {
  const id = route.rest[0];
  if (route.destination === "tabs" && id) {
    const tab = find("tabs", id);
    if (!tab) return null;
    const title = String(tab.title ?? "");
    const player = live.tab?.id === id ? live.tab : undefined;
    const { practice, trackSounds, shownTrack } = tab;
    return {
      open: { kind: "tab", name: title, settings: plainJson({ practice, mix: player?.mix, choices: player?.choices, trackSounds, shownTrack }) },
      file: { kind: "tab", id },
      attachLabel: `Attach the open tab: ${title}`,
    };
  }
  // An exercise page: on its own on the Exercises screen, as the running step on the Routines screen.
  const shown = live.exercise;
  const onItsOwn = route.destination === "exercises" && id !== undefined;
  const inRoutine = route.destination === "routines" && shown !== undefined && shown.run !== null;
  if (onItsOwn || inRoutine) {
    const exerciseId = onItsOwn ? (id as string) : (shown as OpenParts["exercise"]).id;
    const exercise = find("exercises", exerciseId);
    if (!exercise) return null;
    const name = String(exercise.name ?? "");
    const hasFile = typeof exercise.fileName === "string" && exercise.fileName !== "";
    const page = shown?.id === exerciseId ? shown : undefined;
    return {
      open: {
        kind: "exercise",
        name,
        settings: plainJson({
          ...exercise, ...page?.settings, currentBpm: page?.settings.currentBpm ?? exercise.currentBpm,
          practice: page?.settings.practice ?? exercise.practice, run: page?.run ?? null,
        }),
      },
      file: hasFile ? { kind: "exercise", id: exerciseId } : null,
      attachLabel: hasFile ? `Attach the open exercise's tab: ${name}` : null,
    };
  }
  if (route.destination === "chords" && live.progression) {
    return { open: { kind: "progression", name: live.progression.name, settings: plainJson(live.progression.settings) }, file: null, attachLabel: null };
  }
  if (route.destination === "metronome") return { open: { kind: "metronome", name: "Metronome", settings: plainJson(metronome) }, file: null, attachLabel: null };
  return null;
}

export function sendRequest(
  form: { description: string; email: string; attach: boolean; crash: boolean },
  captured: OpenCapture | null,
  page: { language: string; hash: string; storage: Storage | undefined },
): SendRequest {
  return {
    description: form.description,
    email: form.email,
    language: page.language,
    route: page.hash,
    storage: storedSettings(page.storage),
    open: captured?.open ?? null,
    file: form.attach && captured?.file ? captured.file : null,
    crash: form.crash,
  };
}

// How refusals read.

export type Refusal = { kind: "offline" | "tooMany" | "tooLarge" | "fileTooLarge" } | { kind: "refused"; reason: string };

export function readRefusal(value: unknown): Refusal {
  if (value && typeof value === "object" && "kind" in value) {
    const { kind, reason } = value as { kind: unknown; reason?: unknown };
    if (kind === "offline" || kind === "tooMany" || kind === "tooLarge" || kind === "fileTooLarge") return { kind };
    if (kind === "refused" && typeof reason === "string") return { kind, reason };
  }
  return { kind: "refused", reason: errorText(value) };
}

const OFFLINE = "Chordova could not reach its server. Check your connection and try again.";
const FILE_TOO_LARGE = "The tab is too large to attach (over 50 MB). Untick it to send the report without it.";

export function refusalText(value: unknown, sheet: "report" | "feature"): string {
  const refusal = readRefusal(value);
  switch (refusal.kind) {
    case "offline":
      return OFFLINE;
    case "tooMany":
      return sheet === "report" ? "Too many reports today. Please try again tomorrow." : "Too many requests today. Please try again tomorrow.";
    case "tooLarge":
      return sheet === "report" ? "The report is too large to send." : "The request is too large to send.";
    case "fileTooLarge":
      return FILE_TOO_LARGE;
    case "refused":
      return refusal.reason;
  }
}

/** At most `limit` UTF-16 units, never half a surrogate pair. */
export function cutUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

/** At most `limit` characters (code points). */
export function cutChars(text: string, limit: number): string {
  const chars = Array.from(text);
  return chars.length <= limit ? text : chars.slice(0, limit).join("");
}
