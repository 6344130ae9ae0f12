// Reading typed chord symbols (Cmaj7, C-7, Bb major seventh, Am7/G) into a
// root, a formula and a bass, or a refusal that says why; and chord search.

import {
  type Degree,
  degreeNumber,
  ordinal,
  readNote,
  sortDegrees,
  conflictOf,
} from "./pitch";
import {
  chordList,
  type Chord,
  type ChordFormula,
  type ShownChord,
  chordFor,
  fullName,
  keepsEnoughNotes,
  kindForFormula,
  omittableDegrees,
  recognise,
  sameChord,
} from "./chord_kinds";
import { CHORD_TYPES, TYPE } from "./chord_types";

export type Refusal =
  | { kind: "clash"; a: Degree; b: Degree }
  | { kind: "twice"; a: Degree; b: Degree }
  | { kind: "noExtension"; subject: string; degree: Degree; suggestion?: string }
  | { kind: "addition" }
  | { kind: "omission"; number: number }
  | { kind: "fewNotes" }
  | { kind: "noChord" };

export function refusalMessage(r: Refusal): string {
  switch (r.kind) {
    case "clash":
      return `${r.a} and ${r.b} cannot be together.`;
    case "twice":
      return `Two ${ordinal(degreeNumber(r.a))}s: ${r.a} and ${r.b}.`;
    case "noExtension":
      return r.suggestion === undefined
        ? `${r.subject} takes no ${r.degree}.`
        : `${r.subject} takes no ${r.degree} — ${r.suggestion}?`;
    case "addition":
      return "Only a 9, 11 or 13 can be added.";
    case "omission":
      return `No ${ordinal(r.number)} to leave out.`;
    case "fewNotes":
      return "Too few notes: a chord keeps at least three.";
    case "noChord":
      return "No chord has these tones.";
  }
}

export interface ParsedChord {
  root: string;
  formula: ChordFormula;
  bass?: number;
}

export type ParseResult = ParsedChord | { refusal: Refusal } | undefined;

// ---- Normalising ----

const NORMALISE: readonly [RegExp, string][] = [
  [/♯/g, "#"],
  [/♭/g, "b"],
  [/[−–]/g, "-"],
  [/[Δ△]7?/g, "maj7"],
  [/[øØ]7?/g, "m7b5"],
  [/°/g, "dim"],
  [/half[\s-]*diminished(?:\s*7|\s*seventh)?/gi, "m7b5"],
  [/seventh/gi, "7"],
  [/power(?:\s*chords?)?/gi, "5"],
  [/diminished/gi, "dim"],
  [/augmented/gi, "aug"],
  [/suspended/gi, "sus"],
  [/dominant/gi, ""],
  [/major/gi, "maj"],
  [/minor/gi, "m"],
  [/min/gi, "m"],
];

export function normaliseChordText(text: string): string {
  return NORMALISE.reduce((t, [re, by]) => t.replace(re, by), text);
}

// ---- The suffix table ----

interface Suffix {
  text: string;
  type: number;
  adds: readonly Degree[];
}

const MINOR = ["m", "-", "min", "mi"];
const MAJOR = ["maj", "ma"];
const minorForms = (s: string) => MINOR.map((p) => p + s);
const majorForms = (s: string) => MAJOR.map((p) => p + s);

const SUFFIX_ROWS: readonly [readonly string[], number, readonly Degree[]][] = [
  [["", "maj", "ma"], TYPE.major, []],
  [MINOR, TYPE.m, []],
  [["aug", "+"], TYPE.aug, []],
  [["dim", "o"], TYPE.dim, []],
  [["sus2"], TYPE.sus2, []],
  [["sus4", "sus"], TYPE.sus4, []],
  [["6", ...majorForms("6")], TYPE.six, []],
  [minorForms("6"), TYPE.m6, []],
  [["7", "dom7"], TYPE.seventh, []],
  [[...majorForms("7"), "7maj"], TYPE.maj7, []],
  [[...majorForms("7#5"), ...majorForms("7+5"), "+maj7", "augmaj7"], TYPE.maj7s5, []],
  [minorForms("7"), TYPE.m7, []],
  [["maj7", "maj", "7maj", "ma7"].flatMap(minorForms), TYPE.mMaj7, []],
  [["dim7", "o7"], TYPE.dim7, []],
  [["7sus2"], TYPE.sus2_7, []],
  [["7sus4", "7sus"], TYPE.sus4_7, []],
  [majorForms("7sus2"), TYPE.maj7sus2, []],
  [majorForms("7sus4"), TYPE.maj7sus4, []],
  [["5"], TYPE.power, []],
  [["9"], TYPE.nine, []], [majorForms("9"), TYPE.maj9, []], [minorForms("9"), TYPE.m9, []],
  [["11"], TYPE.eleven, []], [majorForms("11"), TYPE.maj11, []], [minorForms("11"), TYPE.m11, []],
  [["13"], TYPE.thirteen, []], [majorForms("13"), TYPE.maj13, []], [minorForms("13"), TYPE.m13, []],
  [["69"], TYPE.six, ["9"]],
  [minorForms("69"), TYPE.m6, ["9"]],
  [["9sus4", "9sus"], TYPE.sus4_7, ["9"]],
  [["13sus4", "13sus"], TYPE.sus4_7, ["13"]],
  [["aug7", "+7", "7+", "7+5"], TYPE.seventh, ["#5"]],
  [minorForms("maj9"), TYPE.mMaj7, ["9"]],
  [minorForms("maj11"), TYPE.mMaj7, ["9", "11"]],
  [minorForms("maj13"), TYPE.mMaj7, ["9", "11", "13"]],
];

/** Longest first; equal lengths keep table order (the sort is stable). */
export const SUFFIXES: readonly Suffix[] = SUFFIX_ROWS.flatMap(([texts, type, adds]) =>
  texts.map((text) => ({ text, type, adds })),
).sort((a, b) => b.text.length - a.text.length);

// ---- Tokens after a suffix ----

type Token =
  | { kind: "add"; degree: Degree }
  | { kind: "badAdd" }
  | { kind: "omit"; number: number }
  | { kind: "sus"; degree: Degree }
  | { kind: "alter"; degree: Degree }
  | { kind: "extend"; degree: Degree };

const ADDS: readonly [string, Degree][] = [["2", "9"], ["4", "11"], ["6", "6"], ["9", "9"], ["11", "11"], ["13", "13"]];
const OMITS = ["3", "5", "7", "9", "11", "13"];
const ALTER_NUMBERS = ["13", "11", "9", "5"];

function tokenAt(s: string, i: number): [Token, number] | undefined {
  const rest = s.slice(i);
  if (rest.startsWith("add")) {
    const add = ADDS.find(([n]) => rest.startsWith(n, 3));
    if (add) return [{ kind: "add", degree: add[1] }, 3 + add[0].length];
    const digits = /^\d+/.exec(rest.slice(3));
    if (digits) return [{ kind: "badAdd" }, 3 + digits[0].length];
  }
  for (const word of ["no", "omit"]) {
    if (!rest.startsWith(word)) continue;
    const n = OMITS.find((x) => rest.startsWith(x, word.length));
    if (n) return [{ kind: "omit", number: Number(n) }, word.length + n.length];
  }
  if (rest.startsWith("sus")) {
    if (rest.startsWith("sus2")) return [{ kind: "sus", degree: "2" }, 4];
    if (rest.startsWith("sus4")) return [{ kind: "sus", degree: "4" }, 4];
    return [{ kind: "sus", degree: "4" }, 3];
  }
  const sign = rest.charAt(0);
  if ("b-#+".includes(sign) && sign !== "") {
    const n = ALTER_NUMBERS.find((x) => rest.startsWith(x, 1));
    if (n) return [{ kind: "alter", degree: (sign === "b" || sign === "-" ? "b" : "#") + n }, 1 + n.length];
  }
  if (rest.startsWith("5") && rest.length > 1 && "b-#+".includes(rest.charAt(1))) {
    return [{ kind: "alter", degree: rest.charAt(1) === "b" || rest.charAt(1) === "-" ? "b5" : "#5" }, 2];
  }
  const ext = ["13", "11", "9"].find((x) => rest.startsWith(x));
  if (ext) return [{ kind: "extend", degree: ext }, ext.length];
  return undefined;
}

function cutTokens(s: string): Token[] | undefined {
  const tokens: Token[] = [];
  for (let i = 0; i < s.length; ) {
    const t = tokenAt(s, i);
    if (!t) return undefined;
    tokens.push(t[0]);
    i += t[1];
  }
  return tokens;
}

// ---- Checking a suffix with its tokens ----

function checkSuffix(root: string, suffix: Suffix, tokens: Token[]): ChordFormula | Refusal {
  if (suffix.type === TYPE.power) {
    const alter = tokens.find((t) => t.kind === "alter");
    if (alter && alter.kind === "alter") return { kind: "noExtension", subject: "A power chord", degree: alter.degree };
  }
  const held: Degree[] = [...CHORD_TYPES[suffix.type].degrees];
  const put = (d: Degree): Refusal | undefined => {
    const i = held.findIndex((h) => degreeNumber(h) === degreeNumber(d));
    if (i >= 0 && held[i] === d) return undefined;
    if (i >= 0 && isAlterationDegree(held[i])) return { kind: "twice", a: held[i], b: d };
    if (i >= 0) held.splice(i, 1);
    held.push(d);
    return undefined;
  };
  const omitted: number[] = [];
  for (const d of suffix.adds) {
    const r = put(d);
    if (r) return r;
  }
  for (const t of tokens) {
    let r: Refusal | undefined;
    if (t.kind === "alter" || t.kind === "extend") r = put(t.degree);
    else if (t.kind === "add") {
      if (t.degree === "6") {
        if (!held.includes("6")) held.push("6");
      } else r = put(t.degree);
    } else if (t.kind === "badAdd") r = { kind: "addition" };
    else if (t.kind === "omit") omitted.push(t.number);
    else {
      const third = held.findIndex((h) => h === "3" || h === "b3");
      if (third >= 0) held.splice(third, 1);
      if (!held.includes(t.degree)) held.push(t.degree);
    }
    if (r) return r;
  }
  const conflict = conflictOf(held);
  if (conflict) return conflict.kind === "clash" ? { kind: "clash", a: conflict.a, b: conflict.b } : { kind: "noChord" };
  const formula = recognise(held);
  if (!formula) return unrecognised(root, held);
  const omittable = omittableDegrees(formula);
  const omissions: Degree[] = [];
  for (const n of omitted) {
    const d = omittable.find((x) => degreeNumber(x) === n);
    if (d === undefined) return { kind: "omission", number: n };
    if (!omissions.includes(d)) omissions.push(d);
  }
  const result = { ...formula, omissions: sortDegrees(omissions) };
  return keepsEnoughNotes(result) ? result : { kind: "fewNotes" };
}

function isAlterationDegree(d: Degree): boolean {
  return ["b5", "#5", "b9", "#9", "b11", "#11", "b13", "#13"].includes(d);
}

function unrecognised(root: string, held: Degree[]): Refusal {
  const high = sortDegrees(held.filter((d) => degreeNumber(d) > 7));
  const low = recognise(held.filter((d) => degreeNumber(d) <= 7));
  const closed: number[] = [TYPE.aug, TYPE.dim, TYPE.dim7];
  if (low && low.alterations.length === 0 && low.additions.length === 0 && closed.includes(low.type.number) && high.length > 0) {
    let suggestion: string | undefined;
    if (!held.includes("bb7")) {
      const f = recognise([...held.filter((d) => d !== "b7" && d !== "7"), "b7"]);
      if (f) suggestion = fullName(root, f);
    }
    return { kind: "noExtension", subject: low.type.symbol, degree: high[0], ...(suggestion ? { suggestion } : {}) };
  }
  return { kind: "noChord" };
}

// ---- Parsing ----

const BASS = /\/\s*([a-gA-G](?:##|x|#|bb|b)?)\s*$/i;

export function parseChordText(text: string): ParseResult {
  let main = normaliseChordText(text).trim();
  let bass: number | undefined;
  const b = BASS.exec(main);
  if (b) {
    const note = readNote(b[1]);
    if (note && note.length === b[1].length) {
      bass = note.pc;
      main = main.slice(0, b.index);
    }
  }
  const root = readNote(main);
  if (!root) return undefined;
  const rest = main
    .slice(root.length)
    .replace(/\s+/g, "")
    .replace(/M(?![a-zA-Z])/g, "maj")
    .toLowerCase()
    .replace(/[\s(),/]/g, "");
  for (const suffix of SUFFIXES) {
    if (!rest.startsWith(suffix.text)) continue;
    const tokens = cutTokens(rest.slice(suffix.text.length));
    if (!tokens) continue;
    const checked = checkSuffix(root.written, suffix, tokens);
    if ("kind" in checked) return { refusal: checked };
    const parsed: ParsedChord = { root: root.written, formula: checked };
    if (bass !== undefined && bass !== root.pc) parsed.bass = bass;
    return parsed;
  }
  return undefined;
}

export type ShowResult = ShownChord | string | undefined;

/** A parsed text as a shown chord, a refusal as its sentence, anything else as nothing. */
export function showChordText(text: string): ShowResult {
  const parsed = parseChordText(text);
  if (!parsed) return undefined;
  if ("refusal" in parsed) return refusalMessage(parsed.refusal);
  const chord = chordFor(parsed.root, kindForFormula(parsed.formula))!;
  return parsed.bass === undefined ? { chord } : { chord, bass: parsed.bass };
}

export function refusalText(text: string): string | undefined {
  const parsed = parseChordText(text);
  return parsed && "refusal" in parsed ? refusalMessage(parsed.refusal) : undefined;
}

// ---- Search ----

export function searchForm(text: string): string {
  return text.toLowerCase().replace(/[\s()]/g, "");
}

interface SearchKey {
  root: string;
  name: string;
}

let searchKeys: { chord: Chord; keys: SearchKey[] }[] | undefined;

function keysOfChords() {
  searchKeys ??= chordList().map((chord) => {
    const keys = [{ root: searchForm(chord.spelling), name: searchForm(chord.name) }];
    if (chord.other) keys.push({ root: searchForm(chord.other.slice(0, 2)), name: searchForm(chord.other) });
    return { chord, keys };
  });
  return searchKeys;
}

/** Equal, or one substitution, insertion, deletion or adjacent swap apart. */
export function withinOneEdit(a: string, b: string): boolean {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  const x = a.slice(i);
  const y = b.slice(i);
  if (x === y) return true;
  if (x.length === y.length) {
    if (x.slice(1) === y.slice(1)) return true;
    return x.length >= 2 && x[0] === y[1] && x[1] === y[0] && x.slice(2) === y.slice(2);
  }
  if (x.length === y.length + 1) return x.slice(1) === y;
  if (y.length === x.length + 1) return y.slice(1) === x;
  return false;
}

function rankSearch(score: (key: SearchKey) => number | undefined): Chord[] {
  const hits: { chord: Chord; score: number }[] = [];
  for (const { chord, keys } of keysOfChords()) {
    let best: number | undefined;
    for (const key of keys) {
      const rank = score(key);
      if (rank === undefined) continue;
      const s = rank * 100 + key.name.length;
      if (best === undefined || s < best) best = s;
    }
    if (best !== undefined) hits.push({ chord, score: best });
  }
  return hits.sort((a, b) => a.score - b.score).map((h) => h.chord);
}

export function searchChords(text: string): Chord[] {
  const query = searchForm(normaliseChordText(text));
  if (query === "") return [];
  const exact = rankSearch((k) => (k.name.startsWith(query) ? 0 : k.name.includes(query) ? 1 : undefined));
  if (exact.length > 0 || query.length < 4) return exact;
  return rankSearch((k) => {
    if (!query.startsWith(k.root)) return undefined;
    const r = query.slice(k.root.length);
    const n = k.name.slice(k.root.length);
    if (withinOneEdit(r, n)) return 0;
    for (const len of [r.length - 1, r.length, r.length + 1]) {
      if (len >= 0 && withinOneEdit(r, n.slice(0, len))) return 1;
    }
    return undefined;
  });
}

/** The picker's list: the parsed chord first, then the search hits. */
export function pickerSearch(text: string, bassAllowed: boolean): ShownChord[] {
  const parsed = parseChordText(text);
  const first = parsed && !("refusal" in parsed) ? chordFor(parsed.root, kindForFormula(parsed.formula))! : undefined;
  if (bassAllowed && first && parsed && !("refusal" in parsed) && parsed.bass !== undefined) {
    return [{ chord: first, bass: parsed.bass }];
  }
  if (bassAllowed && !parsed && /\/\s*[a-z]/i.test(text)) return [];
  const hits = searchChords(text).filter((c) => !first || !sameChord(c, first));
  return [...(first ? [first] : []), ...hits].map((chord) => ({ chord }));
}
