// The Tabs screen's keys: which key does what, and when a key may act.
export type KeyAction = "playOrPause" | "stop" | "speedUp" | "speedDown" | "loop" | "countIn" | "click" | "cancelCountIn";

export interface KeyPress {
  key: string;
  repeat: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
}

export interface KeyContext {
  /** Focus is in a text field. */
  textFocus: boolean;
  /** Focus is on a slider, which takes the arrow keys itself. */
  sliderFocus: boolean;
  /** A dialog, menu or list box is open. */
  overlayOpen: boolean;
  countingIn: boolean;
  /** The score has been read. */
  ready: boolean;
}

const KEYS: Record<string, KeyAction> = {
  " ": "playOrPause",
  Enter: "stop",
  ArrowUp: "speedUp",
  ArrowDown: "speedDown",
  l: "loop",
  L: "loop",
  c: "countIn",
  C: "countIn",
  m: "click",
  M: "click",
  Escape: "cancelCountIn",
};

const SPEED = new Set<KeyAction>(["speedUp", "speedDown"]);

export function keyAction(press: KeyPress, context: KeyContext): KeyAction | null {
  const action = KEYS[press.key];
  if (!action || !context.ready) return null;
  if (press.metaKey || press.ctrlKey || press.altKey) return null;
  if (context.textFocus || context.overlayOpen) return null;
  if (press.repeat && !SPEED.has(action)) return null;
  if (SPEED.has(action) && context.sliderFocus) return null;
  if (action === "cancelCountIn" && !context.countingIn) return null;
  return action;
}

/** Whether the screen owns the key, a repeat of a key that acts once included. */
export function takesKey(press: KeyPress, context: KeyContext): boolean {
  const { key, metaKey, ctrlKey, altKey } = press;
  return keyAction({ key, metaKey, ctrlKey, altKey, repeat: false }, context) !== null;
}

/** The usage control of a key's action. */
export const KEY_CONTROLS: Record<KeyAction, string> = {
  playOrPause: "transport.play",
  stop: "transport.stop",
  speedUp: "transport.speed",
  speedDown: "transport.speed",
  loop: "transport.loop",
  countIn: "transport.count-in",
  click: "transport.click",
  cancelCountIn: "count-in.cancel",
};

/** What the focused element is, for the key rules. */
export function focusOf(element: Element | null): { textFocus: boolean; sliderFocus: boolean } {
  if (!element) return { textFocus: false, sliderFocus: false };
  const tag = element.tagName;
  const type = (element.getAttribute("type") ?? "").toLowerCase();
  const textInput = tag === "INPUT" && !["checkbox", "radio", "button", "range", "submit"].includes(type);
  const textFocus = textInput || tag === "TEXTAREA" || tag === "SELECT" || (element as HTMLElement).isContentEditable === true;
  const sliderFocus = element.getAttribute("role") === "slider" || (tag === "INPUT" && type === "range");
  return { textFocus, sliderFocus };
}

/**
 * A held key that steps a value is recorded once, on release (or when the
 * window loses focus), with the final value, and only when it changed.
 */
export function heldKeyRecorder(read: () => number, record: (value: number) => void) {
  let atPress: number | null = null;
  return {
    pressed(): void {
      atPress ??= read();
    },
    released(): void {
      if (atPress === null) return;
      const value = read();
      if (value !== atPress) record(value);
      atPress = null;
    },
  };
}
