// Drawing commands: what the notation draws, in layout units, before any
// element exists. Paints are names resolved to theme colours when painted,
// by the classes fill-<paint> and stroke-<paint> of notation.css.

export type Paint = "text" | "muted" | "staff" | "barLine" | "accent" | "moved";

export interface TextCommand {
  kind: "text";
  x: number;
  y: number;
  text: string;
  size: number;
  bold: boolean;
  italic?: boolean;
  anchor: "start" | "middle" | "end";
  paint: Paint;
  part?: "fret" | "barNumber";
}

export interface MusicCommand {
  kind: "music";
  name: string;
  x: number;
  y: number;
  size: number;
  paint: Paint;
  repeat?: number;
}

export interface LineCommand {
  kind: "line";
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  width: number;
  paint: Paint;
  dashed?: boolean;
}

export interface RectCommand {
  kind: "rect";
  x: number;
  y: number;
  w: number;
  h: number;
  paint: Paint;
}

export interface PathCommand {
  kind: "path";
  d: string;
  width: number;
  paint: Paint;
  fill?: boolean;
}

export interface EllipseCommand {
  kind: "ellipse";
  cx: number;
  cy: number;
  rx: number;
  ry: number;
  width: number;
  paint: Paint;
}

export type DrawCommand = TextCommand | MusicCommand | LineCommand | RectCommand | PathCommand | EllipseCommand;

const PATH_TOKENS = /([A-Za-z])|([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)/g;

/** Which numbers of an absolute path command are y values, by position in its group. */
function yIndexes(letter: string): { group: number; ys: number[] } | null {
  switch (letter) {
    case "V":
      return { group: 1, ys: [0] };
    case "A":
      return { group: 7, ys: [6] };
    case "M": case "L": case "C": case "S": case "Q": case "T":
      return { group: 2, ys: [1] };
    default:
      return null;
  }
}

/** Moves a path text down by `dy`: absolute y values change, H, Z and relative commands stay. */
export function shiftPath(d: string, dy: number): string {
  const parts: string[] = [];
  let letter = "";
  let numbers: number[] = [];
  const flush = () => {
    if (!letter) return;
    const rule = yIndexes(letter);
    const moved = numbers.map((n, i) => (rule && rule.ys.includes(i % rule.group) ? n + dy : n));
    parts.push(letter + moved.join(" "));
  };
  for (const match of d.matchAll(PATH_TOKENS)) {
    if (match[1]) {
      flush();
      letter = match[1];
      numbers = [];
    } else {
      numbers.push(Number(match[2]));
    }
  }
  flush();
  return parts.join("");
}

/** The same command moved down by `dy`. */
export function shiftCommand(command: DrawCommand, dy: number): DrawCommand {
  if (dy === 0) return command;
  switch (command.kind) {
    case "text": case "music": case "rect":
      return { ...command, y: command.y + dy };
    case "line":
      return { ...command, y1: command.y1 + dy, y2: command.y2 + dy };
    case "ellipse":
      return { ...command, cy: command.cy + dy };
    case "path":
      return { ...command, d: shiftPath(command.d, dy) };
  }
}
