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

const MAC_SYMBOLS = [
  ["Control", "⌃"],
  ["Option", "⌥"],
  ["Shift", "⇧"],
  ["Command", "⌘"],
] as const;

function splitCombination(combination: string): { modifiers: Set<string>; key: string } {
  // "Command++" names the plus key.
  const plusKey = combination.endsWith("++") || combination === "+";
  const body = plusKey ? combination.slice(0, -1) : combination;
  const parts = body.split("+").filter((part) => part !== "");
  const key = plusKey ? "+" : (parts.pop() ?? "");
  return { modifiers: new Set(parts), key };
}

/** The caps of a combination such as "Control+Command+S", as the player's keyboard names them. */
export function keyCaps(combination: string, platform: Platform): string[] {
  const { modifiers, key } = splitCombination(combination);
  if (isMac(platform)) {
    const caps: string[] = MAC_SYMBOLS.filter(([name]) => modifiers.has(name)).map(([, symbol]) => symbol);
    caps.push(key === "Backspace" ? "⌫" : key);
    return caps;
  }
  const caps: string[] = [];
  if (modifiers.has("Command")) caps.push("Ctrl");
  if (modifiers.has("Control") || modifiers.has("Option")) caps.push("Alt");
  if (modifiers.has("Shift")) caps.push("Shift");
  caps.push(key === "Return" ? "Enter" : key);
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
