// What the core says about the system it runs on, and the names of keys,
// the computer and the system that follow from it. Linux reads keys as
// Windows does (the Windows key is Super) and names itself.

export type Platform = "macos" | "windows" | "linux";
export type Feature = "marketplace" | "account";

export interface Warn {
  (source: string, text: string): void;
}

/** The core's `platform` answer, or its refusal, as the platform used. */
export function readPlatform(answer: { ok: true; value: unknown } | { ok: false; error: string }, warn: Warn): Platform {
  if (!answer.ok) {
    warn("platform", `the Mac's keys: ${answer.error}`);
    return "macos";
  }
  if (answer.value === "macos" || answer.value === "windows" || answer.value === "linux") return answer.value;
  let named: string;
  try {
    named = JSON.stringify(answer.value) ?? String(answer.value);
  } catch {
    named = String(answer.value);
  }
  warn("platform", `the Mac's keys: the app shell named ${named}`);
  return "macos";
}

export function readFeatures(answer: { ok: true; value: unknown } | { ok: false; error: string }, warn: Warn): Feature[] {
  if (!answer.ok) {
    warn("features", `none shown: ${answer.error}`);
    return [];
  }
  if (!Array.isArray(answer.value)) return [];
  const known: Feature[] = [];
  for (const name of answer.value)
    if ((name === "marketplace" || name === "account") && !known.includes(name)) known.push(name);
  return known;
}

const isMac = (platform: Platform) => platform === "macos";

export const computerName = (platform: Platform) => (isMac(platform) ? "Mac" : "PC");
export const systemName = (platform: Platform) =>
  platform === "macos" ? "macOS" : platform === "windows" ? "Windows" : "Linux";

/** The one table of modifier names: the written name, its aliases, and how each keyboard shows it. */
const MODIFIERS = [
  { name: "Control", aliases: [], mac: "⌃", other: "Alt" },
  { name: "Option", aliases: ["Alt"], mac: "⌥", other: "Alt" },
  { name: "Shift", aliases: [], mac: "⇧", other: "Shift" },
  { name: "Command", aliases: ["CmdOrCtrl", "CommandOrControl"], mac: "⌘", other: "Ctrl" },
] as const;
const OTHER_ORDER = ["Ctrl", "Alt", "Shift"] as const;

/** The modifier a written name stands for, aliases included; undefined for a name the table lacks. */
export function modifierNamed(name: string): (typeof MODIFIERS)[number] | undefined {
  return MODIFIERS.find((m) => m.name === name || (m.aliases as readonly string[]).includes(name));
}

/** A combination split into its modifier names, as written, and its key. */
export function splitCombination(combination: string): { modifiers: string[]; key: string } {
  // "Command++" names the plus key.
  const plusKey = combination.endsWith("++") || combination === "+";
  const body = plusKey ? combination.slice(0, -1) : combination;
  const parts = body.split("+").filter((part) => part !== "");
  const key = plusKey ? "+" : (parts.pop() ?? "");
  return { modifiers: parts, key };
}

/** The caps of a combination such as "Control+Command+S", as the player's keyboard names them. */
export function keyCaps(combination: string, platform: Platform): string[] {
  const split = splitCombination(combination);
  const known = new Set(split.modifiers.map((name) => modifierNamed(name)).filter((m) => m !== undefined));
  // A name outside the table is shown as written rather than lost.
  const unknown = split.modifiers.filter((name) => modifierNamed(name) === undefined);
  if (isMac(platform)) {
    const caps: string[] = [...MODIFIERS.filter((m) => known.has(m)).map((m) => m.mac), ...unknown];
    caps.push(split.key === "Backspace" ? "⌫" : split.key);
    return caps;
  }
  const names = new Set([...known].map((m) => m.other));
  const caps: string[] = [...OTHER_ORDER.filter((name) => names.has(name)), ...unknown];
  caps.push(split.key === "Return" ? "Enter" : split.key);
  return caps;
}

/** The combination as one text: "⌃⌘S" on the Mac, "Ctrl+Alt+S" elsewhere. */
export function keyText(combination: string, platform: Platform): string {
  return keyCaps(combination, platform).join(isMac(platform) ? "" : "+");
}

export interface KeyState {
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The command modifier: Command on the Mac, Ctrl elsewhere. */
export const commandHeld = (event: KeyState, platform: Platform) => (isMac(platform) ? event.metaKey : event.ctrlKey);
/** The control modifier: Control on the Mac, the Windows (Super) key elsewhere. */
export const controlHeld = (event: KeyState, platform: Platform) => (isMac(platform) ? event.ctrlKey : event.metaKey);
/** The modifier that copies instead of moving while dragging. */
export const copyHeld = (event: KeyState, platform: Platform) => (isMac(platform) ? event.altKey : event.ctrlKey);

export function isPrimaryClick(event: KeyState & { button: number }, platform: Platform): boolean {
  if (event.button !== 0) return false;
  return !(isMac(platform) && event.ctrlKey);
}

/** Whether a screen's plain-key shortcut may act: no modifier but Shift, nothing open above the screen. */
export function plainKeyAllowed(event: KeyState, doc: Pick<Document, "querySelector"> = document): boolean {
  if (event.metaKey || event.ctrlKey || event.altKey) return false;
  return doc.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]') === null;
}
