// Retuning and capo: a tab's tracks re-placed string by string on a new
// tuning, the others moved by the same half steps, in the score in memory.
import { model } from "@coderline/alphatab";
import { normaliseChordText, parseChordText } from "../theory/chord_symbols";
import { FLAT_NAMES, pitchClass, readNote, SHARP_NAMES } from "../theory/pitch";
import type { Tuning } from "../theory/tuning";
import { tabTuning } from "../theory/tunings";
import { songKey } from "./song_key";

type Score = model.Score;
type Note = model.Note;

export interface Retuning {
  track: number;
  /** Open strings, lowest first. */
  strings: number[];
  capo: number;
  shift: number;
}

export interface NoteInfo {
  note: Note;
  place: number;
  string: number;
  fret: number;
  fixed: boolean;
  tied: boolean;
  next: number | null;
}

export interface TrackInfo {
  strings: number[];
  capo: number;
  percussion: boolean;
  notes: NoteInfo[];
}

export type Octave = -2 | -1 | 0 | 1 | 2;
export interface Placement {
  string: number;
  fret: number;
  octave: Octave;
}
export interface Counts {
  up: number;
  down: number;
  out: number;
}

export type PlanEntry =
  | { kind: "kept" }
  | { kind: "placed"; strings: number[]; capo: number; placements: (Placement | null)[]; counts: Counts }
  | { kind: "raised"; strings: number[] }
  | { kind: "shifted"; shift: number };

export interface RetuningPlan {
  retuning: Retuning;
  tracks: PlanEntry[];
}

export type WayKind = "original" | "sameFrets" | "samePitch" | "movedToFit";
export interface Way {
  kind: WayKind;
  shift: number;
  counts: Counts;
}

export const MIN_HIGHEST_FRET = 24;
/** Frets one hand covers, open strings aside. */
const HAND_SPAN = 4;
/** The most chains starting together whose grips are searched. */
const GRIP_SEARCH_MOST = 6;
const NO_COUNTS: Counts = { up: 0, down: 0, out: 0 };
const same = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

function stringedStaves(track: model.Track): model.Staff[] {
  return track.staves.filter((s) => !s.isPercussion && s.tuning.length > 0);
}

/** What the retuning needs to know of each track of the file. */
export function trackInfos(score: Score): TrackInfo[] {
  return score.tracks.map((track) => {
    const first = track.staves[0];
    const percussion = track.isPercussion || track.staves.some((s) => s.isPercussion);
    const strings = !first || percussion || first.tuning.length === 0 ? [] : [...first.tuning].reverse();
    const keys: [number, number, number, number, number][] = [];
    const found: { note: Note; key: string }[] = [];
    stringedStaves(track).forEach((staff, s) => {
      for (const bar of staff.bars) {
        for (const voice of bar.voices) {
          for (const beat of voice.beats) {
            const grace = beat.graceType !== model.GraceType.None;
            const k: [number, number, number, number, number] = [s, bar.index, beat.displayStart, grace ? 0 : 1, grace ? beat.index : 0];
            keys.push(k);
            for (const note of beat.notes) found.push({ note, key: k.join(",") });
          }
        }
      }
    });
    const unique = [...new Map(keys.map((k) => [k.join(","), k])).values()].sort((a, b) => {
      for (let i = 0; i < 5; i++) if (a[i] !== b[i]) return a[i] - b[i];
      return 0;
    });
    const rank = new Map(unique.map((k, i) => [k.join(","), i]));
    const index = new Map(found.map((f, i) => [f.note, i]));
    const notes: NoteInfo[] = found.map(({ note, key }) => ({
      note,
      place: rank.get(key) ?? 0,
      string: note.string - 1,
      fret: note.fret,
      fixed: note.isDead || note.harmonicType === model.HarmonicType.Natural,
      tied: note.isTieDestination,
      next: null,
    }));
    notes.forEach((info) => {
      const n = info.note;
      const slid = n.slideOutType === model.SlideOutType.Shift || n.slideOutType === model.SlideOutType.Legato ? n.slideTarget : null;
      const target = n.tieDestination ?? (n.isHammerPullOrigin ? n.hammerPullDestination : null) ?? slid;
      const at = target ? index.get(target) : undefined;
      info.next = at !== undefined && notes[at].string === info.string ? at : null;
    });
    return { strings, capo: first?.capo ?? 0, percussion, notes };
  });
}

/** Runs of notes linked by `next`, each from a note nothing continues; a loop is cut where it repeats. */
export function chains(notes: readonly NoteInfo[]): number[][] {
  const continued = new Set(notes.flatMap((n) => (n.next === null ? [] : [n.next])));
  const out: number[][] = [];
  const seen = new Set<number>();
  const follow = (start: number) => {
    const chain: number[] = [];
    for (let i: number | null = start; i !== null && !seen.has(i); i = notes[i].next) {
      seen.add(i);
      chain.push(i);
    }
    if (chain.length > 0) out.push(chain);
  };
  notes.forEach((_, i) => {
    if (!continued.has(i)) follow(i);
  });
  // Notes only reachable inside a loop.
  notes.forEach((_, i) => follow(i));
  return out;
}

/** Whether a cost list is lower than another, the first differing entry deciding. */
function lowerCost(a: readonly number[], b: readonly number[]): boolean {
  const k = a.findIndex((x, i) => x !== b[i]);
  return k >= 0 && a[k] < b[k];
}

/** New strings and frets of a track's notes on a target tuning, with the counts of octave moves and left-outs. */
export function placeNotes(info: TrackInfo, target: { strings: number[]; capo: number }, shift: number): { placements: (Placement | null)[]; counts: Counts } {
  const open = target.strings.map((s) => s + target.capo);
  const highestFret = Math.max(MIN_HIGHEST_FRET, ...info.notes.map((n) => n.fret));
  const lowest = Math.min(...open);
  const highest = Math.max(...open) + highestFret;
  const offset = target.strings.length - info.strings.length;
  const pitch = (n: NoteInfo) => (info.strings[n.string] ?? 0) + info.capo + n.fret + shift;
  const ownString = (n: NoteInfo) => n.string + offset;
  const placements: (Placement | null)[] = info.notes.map(() => null);
  const taken = new Map<string, "own" | "moved">();
  const cell = (place: number, string: number) => `${place}:${string}`;
  const free = (n: NoteInfo, string: number, own: boolean) => {
    const occupant = taken.get(cell(n.place, string));
    return occupant === undefined || (own && occupant === "own");
  };
  const inRange = (fret: number) => fret >= 0 && fret <= highestFret;
  const all = chains(info.notes);
  const fixed = all.filter((c) => c.some((i) => info.notes[i].fixed));
  for (const chain of fixed) {
    for (const i of chain) {
      const n = info.notes[i];
      const own = ownString(n);
      const string = Math.min(target.strings.length - 1, Math.max(0, own));
      const isOwn = string === own;
      if (!free(n, string, isOwn)) continue;
      placements[i] = { string, fret: n.fret, octave: 0 };
      taken.set(cell(n.place, string), isOwn ? "own" : "moved");
    }
  }
  const fitsOwn = (chain: number[]) => chain.every((i) => {
    const n = info.notes[i];
    const s = ownString(n);
    return s >= 0 && s < open.length && inRange(pitch(n) - open[s]);
  });
  const rest = all.filter((c) => !fixed.includes(c)).map((chain) => ({ chain, own: fitsOwn(chain), first: info.notes[chain[0]] }));
  rest.sort((a, b) => a.first.place - b.first.place || Number(b.own) - Number(a.own) || pitch(a.first) - pitch(b.first));
  const fitsOn = (chain: number[], string: number, move: number, own: boolean) =>
    chain.every((i) => inRange(pitch(info.notes[i]) + 12 * move - open[string]) && free(info.notes[i], string, own));
  const put = (chain: number[], string: number, move: Octave, own: boolean) => {
    for (const i of chain) {
      const n = info.notes[i];
      placements[i] = { string, fret: pitch(n) + 12 * move - open[string], octave: move };
      taken.set(cell(n.place, string), own ? "own" : "moved");
    }
  };
  const ownFits = (chain: number[], own: number) => own >= 0 && own < open.length && fitsOn(chain, own, 0, true);
  /**
   * The chains that start together, all at their pitch on distinct strings,
   * when one of them cannot stay on its own string: a grip within a hand's
   * span and near the file's frets first, then the fewest and nearest string
   * changes. Null when no such grip exists.
   */
  const gripOf = (group: typeof rest): number[] | null => {
    let best: { strings: number[]; cost: number[] } | null = null;
    const strings: number[] = [];
    const visit = (k: number) => {
      if (k === group.length) {
        const firsts = group.map(({ first }, i) => pitch(first) - open[strings[i]]);
        const fretted = firsts.filter((f) => f > 0);
        const span = fretted.length > 1 ? Math.max(...fretted) - Math.min(...fretted) : 0;
        const owns = group.map(({ first }) => ownString(first));
        const far = firsts.some((fret, i) => fret > 0 && Math.abs(fret - group[i].first.fret) > HAND_SPAN);
        const cost = [
          span > HAND_SPAN ? 1 : 0,
          far ? 1 : 0,
          strings.filter((string, i) => string !== owns[i]).length,
          strings.reduce((sum, string, i) => sum + Math.abs(string - owns[i]), 0),
          span,
          firsts.reduce((sum, fret, i) => sum + Math.abs(fret - group[i].first.fret), 0),
        ];
        if (!best || lowerCost(cost, best.cost)) best = { strings: [...strings], cost };
        return;
      }
      const { chain, first } = group[k];
      const own = ownString(first);
      // Two voices may share their own string; otherwise each chain has a string of its own.
      const shared = (string: number) => strings.some((s, i) => s === string && !(string === own && s === ownString(group[i].first)));
      for (let string = 0; string < open.length; string++) {
        if (shared(string) || !fitsOn(chain, string, 0, string === own)) continue;
        strings.push(string);
        visit(k + 1);
        strings.pop();
      }
    };
    visit(0);
    return best ? (best as { strings: number[] }).strings : null;
  };
  for (let g = 0; g < rest.length; ) {
    let end = g;
    while (end < rest.length && rest[end].first.place === rest[g].first.place) end++;
    const group = rest.slice(g, end);
    g = end;
    const stuck = group.some(({ chain, first }) => !ownFits(chain, ownString(first)));
    const grip = stuck && group.length > 1 && group.length <= GRIP_SEARCH_MOST ? gripOf(group) : null;
    if (grip) {
      group.forEach(({ chain, first }, i) => put(chain, grip[i], 0, grip[i] === ownString(first)));
      continue;
    }
    for (const { chain, first } of group) placeChain(chain, first);
  }
  function placeChain(chain: number[], first: NoteInfo): void {
    const own = ownString(first);
    if (ownFits(chain, own)) {
      put(chain, own, 0, true);
      return;
    }
    const firstPitch = pitch(first);
    const others = open.map((_, s) => s).filter((s) => s !== own)
      .sort((a, b) => Math.abs(a - own) - Math.abs(b - own)
        || Math.abs(firstPitch - open[a] - first.fret) - Math.abs(firstPitch - open[b] - first.fret));
    const other = others.find((s) => fitsOn(chain, s, 0, false));
    if (other !== undefined) {
      put(chain, other, 0, false);
      return;
    }
    const pitches = chain.map((i) => pitch(info.notes[i]));
    const moves: Octave[] = pitches.some((p) => p < lowest) ? [1, 2] : pitches.some((p) => p > highest) ? [-1, -2] : [1, -1, 2, -2];
    for (const move of moves) {
      const strings = open.map((_, s) => s).filter((s) => fitsOn(chain, s, move, false));
      if (strings.length === 0) continue;
      strings.sort((a, b) => (firstPitch + 12 * move - open[a]) - (firstPitch + 12 * move - open[b]) || Math.abs(a - own) - Math.abs(b - own));
      put(chain, strings[0], move, false);
      break;
    }
  }
  const counts = { up: 0, down: 0, out: 0 };
  info.notes.forEach((n, i) => {
    if (n.tied) return;
    const p = placements[i];
    if (!p) counts.out++;
    else if (p.octave > 0) counts.up++;
    else if (p.octave < 0) counts.down++;
  });
  return { placements, counts };
}

const tunedLike = (info: TrackInfo, like: TrackInfo) =>
  !info.percussion && info.strings.length > 0 && same(info.strings, like.strings) && info.capo === like.capo;

export function planOf(infos: readonly TrackInfo[], retuning: Retuning): RetuningPlan | null {
  const retuned = infos[retuning.track];
  if (!retuned || retuned.percussion || retuned.strings.length === 0) return null;
  const tracks: PlanEntry[] = infos.map((info) => {
    if (info.percussion) return { kind: "kept" };
    if (tunedLike(info, retuned)) {
      return { kind: "placed", strings: [...retuning.strings], capo: retuning.capo, ...placeNotes(info, retuning, retuning.shift) };
    }
    if (retuning.shift === 0) return { kind: "kept" };
    if (info.strings.length > 0) return { kind: "raised", strings: info.strings.map((s) => s + retuning.shift) };
    return { kind: "shifted", shift: retuning.shift };
  });
  return { retuning, tracks };
}

const sumCounts = (list: Counts[]) => list.reduce((a, b) => ({ up: a.up + b.up, down: a.down + b.down, out: a.out + b.out }), { ...NO_COUNTS });
const fits = (c: Counts) => c.up === 0 && c.down === 0 && c.out === 0;

/** The ways of putting a track (and every track tuned like it) on a target tuning and capo. */
export function waysOf(infos: readonly TrackInfo[], track: number, target: { strings: number[]; capo: number }): Way[] {
  const info = infos[track];
  if (!info || info.percussion || info.strings.length === 0) return [];
  if (same(info.strings, target.strings) && info.capo === target.capo) return [{ kind: "original", shift: 0, counts: { ...NO_COUNTS } }];
  const like = infos.filter((i) => tunedLike(i, info));
  const countsAt = (shift: number) => sumCounts(like.map((i) => placeNotes(i, target, shift).counts));
  const ways: Way[] = [];
  if (info.strings.length === target.strings.length) {
    const d = target.strings.map((s, i) => s + target.capo - (info.strings[i] + info.capo));
    if (d[0] !== 0 && d.every((x) => x === d[0])) ways.push({ kind: "sameFrets", shift: d[0], counts: countsAt(d[0]) });
  }
  const pitch = countsAt(0);
  ways.push({ kind: "samePitch", shift: 0, counts: pitch });
  if (!ways.some((w) => w.kind === "sameFrets") && !fits(pitch)) {
    for (let n = 1; n <= 6; n++) {
      const found = [n, -n].find((shift) => fits(countsAt(shift)));
      if (found !== undefined) {
        ways.push({ kind: "movedToFit", shift: found, counts: { ...NO_COUNTS } });
        break;
      }
    }
  }
  return ways;
}

export function retuningOfWay(track: number, target: { strings: number[]; capo: number }, way: Way): Retuning | null {
  return way.kind === "original" ? null : { track, strings: [...target.strings], capo: target.capo, shift: way.shift };
}

/** A track's tuning as it sounds after the plan: placed, raised or the file's. */
export function effectiveTuning(infos: readonly TrackInfo[], plan: RetuningPlan | null, track: number): { strings: number[]; capo: number } {
  const info = infos[track];
  const entry = plan?.tracks[track];
  if (entry?.kind === "placed") return { strings: entry.strings, capo: entry.capo };
  if (entry?.kind === "raised") return { strings: entry.strings, capo: info?.capo ?? 0 };
  return { strings: info?.strings ?? [], capo: info?.capo ?? 0 };
}

function unlink(note: Note): void {
  const tieFrom = note.tieOrigin;
  if (tieFrom) tieFrom.tieDestination = null;
  const tieTo = note.tieDestination;
  if (tieTo) {
    tieTo.tieOrigin = null;
    tieTo.isTieDestination = false;
  }
  const hammerFrom = note.hammerPullOrigin;
  if (hammerFrom) {
    hammerFrom.hammerPullDestination = null;
    hammerFrom.isHammerPullOrigin = false;
  }
  const hammerTo = note.hammerPullDestination;
  if (hammerTo) hammerTo.hammerPullOrigin = null;
  const slideFrom = note.slideOrigin;
  if (slideFrom) {
    slideFrom.slideTarget = null;
    slideFrom.slideOutType = model.SlideOutType.None;
  }
  const slideTo = note.slideTarget;
  if (slideTo) slideTo.slideOrigin = null;
}

function rebuildLookups(beat: model.Beat): void {
  beat.noteStringLookup.clear();
  beat.noteValueLookup.clear();
  beat.minNote = null;
  beat.maxNote = null;
  for (const note of beat.notes) {
    if (note.isStringed) beat.noteStringLookup.set(note.string, note);
    const value = note.realValue;
    beat.noteValueLookup.set(value, note);
    if (!beat.minNote || value < beat.minNote.realValue) beat.minNote = note;
    if (!beat.maxNote || value > beat.maxNote.realValue) beat.maxNote = note;
  }
}

const highestFirst = (strings: readonly number[]) => [...strings].reverse();

/** Moves a chord name by half steps, naming the root with sharps or flats; a name that is no chord stays. */
export function moveChordName(name: string, shift: number, flats: boolean): string {
  const parsed = parseChordText(name);
  if (!parsed || "refusal" in parsed) return name;
  const names = flats ? FLAT_NAMES : SHARP_NAMES;
  const text = normaliseChordText(name).trim();
  const root = readNote(text);
  if (!root) return name;
  let rest = text.slice(root.length);
  const slash = /\/\s*([a-gA-G](?:##|x|#|bb|b)?)\s*$/.exec(rest);
  let bass = "";
  if (slash) {
    const note = readNote(slash[1]);
    if (note && note.length === slash[1].length) {
      bass = `/${names[pitchClass(note.pc + shift)]}`;
      rest = rest.slice(0, slash.index);
    }
  }
  return names[pitchClass(root.pc + shift)] + rest + bass;
}

/** Whether a key ("F major", "D minor") is written with flats. */
export function keyUsesFlats(key: string): boolean {
  const [tonic, mode] = key.split(" ");
  const note = readNote(tonic ?? "");
  if (!note) return false;
  const major = pitchClass(note.pc + (mode === "minor" ? 3 : 0));
  const sharps = pitchClass(7 * major);
  return sharps > 6 || (sharps === 6 && tonic.includes("b"));
}

/** The key signature (sharps, negative flats) of a signature moved by half steps. */
export function moveKeySignature(signature: number, minor: boolean, shift: number, flats: boolean): number {
  const tonic = pitchClass(7 * signature + (minor ? 9 : 0) + shift);
  const major = pitchClass(tonic - (minor ? 9 : 0));
  const sharps = pitchClass(7 * major);
  if (sharps === 6) return flats ? -6 : 6;
  return sharps > 6 ? sharps - 12 : sharps;
}

/** Applies the plan to the score in memory; answers the notes moved an octave. */
export function applyPlan(score: Score, infos: readonly TrackInfo[], plan: RetuningPlan): Map<Note, "up" | "down"> {
  const moved = new Map<Note, "up" | "down">();
  const shift = plan.retuning.shift;
  score.tracks.forEach((track, t) => {
    const entry = plan.tracks[t];
    const info = infos[t];
    if (!entry || !info) return;
    if (entry.kind === "placed") {
      for (const staff of stringedStaves(track)) {
        staff.stringTuning.tunings = highestFirst(entry.strings);
        staff.capo = entry.capo;
      }
      const removed: Note[] = [];
      info.notes.forEach((n, i) => {
        const p = entry.placements[i];
        if (!p) {
          removed.push(n.note);
          return;
        }
        const before = (info.strings[n.string] ?? 0) + info.capo + n.fret;
        const after = entry.strings[p.string] + entry.capo + p.fret;
        if (n.note.trillValue >= 0) n.note.trillValue += after - before;
        n.note.string = p.string + 1;
        n.note.fret = p.fret;
        if (p.octave > 0) moved.set(n.note, "up");
        else if (p.octave < 0) moved.set(n.note, "down");
      });
      for (const note of removed) {
        unlink(note);
        note.beat.removeNote(note);
      }
    } else if (entry.kind === "raised") {
      for (const staff of stringedStaves(track)) {
        staff.stringTuning.tunings = staff.tuning.map((s) => s + shift);
        for (const bar of staff.bars) for (const voice of bar.voices) for (const beat of voice.beats) {
          for (const note of beat.notes) if (note.trillValue >= 0) note.trillValue += shift;
        }
      }
    } else if (entry.kind === "shifted") {
      for (const staff of track.staves) {
        if (staff.isPercussion) continue;
        for (const bar of staff.bars) for (const voice of bar.voices) for (const beat of voice.beats) {
          for (const note of beat.notes) {
            if (note.isStringed || note.octave < 0 || note.tone < 0) continue;
            const value = note.octave * 12 + note.tone + shift;
            note.octave = Math.floor(value / 12);
            note.tone = pitchClass(value);
            if (note.trillValue >= 0) note.trillValue += shift;
          }
        }
      }
    }
  });
  for (const track of score.tracks) for (const staff of track.staves) for (const bar of staff.bars) {
    for (const voice of bar.voices) for (const beat of voice.beats) rebuildLookups(beat);
  }
  if (shift !== 0) {
    const key = songKey(score);
    const flats = key ? keyUsesFlats(key.major === null ? `${key.key} minor` : key.key) : false;
    for (const track of score.tracks) {
      for (const staff of track.staves) {
        if (staff.isPercussion) continue;
        for (const bar of staff.bars) {
          const minor = bar.keySignatureType === model.KeySignatureType.Minor;
          bar.keySignature = moveKeySignature(bar.keySignature, minor, shift, flats) as model.KeySignature;
        }
        const chords = staff.chords;
        if (chords) for (const chord of chords.values()) chord.name = moveChordName(chord.name, shift, flats);
      }
    }
  }
  return moved;
}

/** Applies a retuning; a failure leaves the caller to read the file again and play it as it is. */
export function retune(score: Score, retuning: Retuning | null): { moved: Map<Note, "up" | "down">; plan: RetuningPlan | null; infos: TrackInfo[] } {
  const infos = trackInfos(score);
  const plan = retuning ? planOf(infos, retuning) : null;
  if (!plan) return { moved: new Map(), plan: null, infos };
  return { moved: applyPlan(score, infos, plan), plan, infos };
}

export const RETUNING_SOURCE = "tab retuning";
export const retuningFailure = (error: unknown) => `played in its file's tuning: ${error instanceof Error ? error.message : String(error)}`;

/** "a half step", "a whole step" or "{n} half steps". */
export function halfSteps(n: number): string {
  const a = Math.abs(n);
  return a === 1 ? "a half step" : a === 2 ? "a whole step" : `${a} half steps`;
}
export const amount = (shift: number) => `${halfSteps(shift)} ${shift > 0 ? "higher" : "lower"}`;
const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function wayTitle(way: Way): string {
  switch (way.kind) {
    case "sameFrets":
      return "Same frets";
    case "samePitch":
      return "Same pitch";
    case "original":
      return "Original";
    default:
      return capitalised(amount(way.shift));
  }
}

export function countLines(c: Counts): string[] {
  const lines: string[] = [];
  if (c.up > 0) lines.push(c.up === 1 ? "1 note lies too low and sounds an octave higher." : `${c.up} notes lie too low and sound an octave higher.`);
  if (c.down > 0) lines.push(c.down === 1 ? "1 note lies too high and sounds an octave lower." : `${c.down} notes lie too high and sound an octave lower.`);
  if (c.out > 0) lines.push(c.out === 1 ? "1 note finds no free string and is left out." : `${c.out} notes find no free string and are left out.`);
  return lines.length > 0 ? lines : ["Every note fits."];
}

export function wayDescription(way: Way): string[] {
  switch (way.kind) {
    case "sameFrets":
      return [`The whole tab sounds ${amount(way.shift)}.`];
    case "samePitch":
      return ["The frets change.", ...countLines(way.counts)];
    case "movedToFit":
      return [`Every note fits. The whole tab sounds ${amount(way.shift)}, and the frets change.`];
    default:
      return ["The tab's own tuning."];
  }
}

/** A tuning as the sheet names it: its name, and " · Capo {n}" when capoed. */
export function tuningText(strings: readonly number[], capo: number, own: readonly Tuning[] = []): string {
  const name = tabTuning(strings, 0, own)?.tuning.name ?? strings.join(" ");
  return capo > 0 ? `${name} · Capo ${capo}` : name;
}

const joinedNames = (names: string[]) => (names.length < 2 ? names.join("") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`);

/**
 * What becomes of the tracks tuned like the one retuned before, when another
 * track is retuned with this shift: they go back to their file's tuning, or
 * play their file's frets raised by the shift. Null when nothing changes for them.
 */
export function goingBackNote(
  infos: readonly TrackInfo[], plan: RetuningPlan | null, track: number, shift: number, names: readonly string[], own: readonly Tuning[] = [],
): string | null {
  const before = plan ? infos[plan.retuning.track] : undefined;
  const shown = infos[track];
  if (!plan || !before || !shown || tunedLike(shown, before)) return null;
  const like = infos.flatMap((info, i) => (plan.tracks[i]?.kind === "placed" && tunedLike(info, before) ? [i] : []));
  const next = { strings: before.strings.map((s) => s + shift), capo: before.capo };
  const unchanged = like.every((i) => {
    const now = effectiveTuning(infos, plan, i);
    return same(now.strings, next.strings) && now.capo === next.capo;
  });
  if (like.length === 0 || unchanged) return null;
  const tuning = tuningText(next.strings, next.capo, own);
  const verb = like.length === 1 ? "goes back to" : "go back to";
  return `${joinedNames(like.map((i) => names[i] ?? `Track ${i + 1}`))} ${verb} ${shift === 0 ? `${tuning}.` : `the file's frets, in ${tuning}.`}`;
}

/** Grey lines under the shown track's tuning when it is placed or raised. */
export function originalLines(infos: readonly TrackInfo[], plan: RetuningPlan | null, track: number): string[] {
  const entry = plan?.tracks[track];
  const info = infos[track];
  if (!plan || !info || (entry?.kind !== "placed" && entry?.kind !== "raised")) return [];
  const file = tabTuning(info.strings, info.capo);
  const lines = [`Original: ${file ? file.tuning.name : info.strings.join(" ")}${info.capo > 0 ? ` · Capo ${info.capo}` : ""}`];
  if (plan.retuning.shift !== 0) lines.push(`Sounds ${amount(plan.retuning.shift)}`);
  if (entry.kind === "placed") {
    const note = (n: number) => (n === 1 ? "1 note" : `${n} notes`);
    if (entry.counts.up > 0) lines.push(`${note(entry.counts.up)} an octave higher`);
    if (entry.counts.down > 0) lines.push(`${note(entry.counts.down)} an octave lower`);
    if (entry.counts.out > 0) lines.push(`${note(entry.counts.out)} left out`);
  }
  return lines;
}

/** A stored retuning of the right shape, else null. */
export function readRetuning(value: unknown): Retuning | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  const whole = (x: unknown, lo: number, hi: number) => typeof x === "number" && Number.isInteger(x) && x >= lo && x <= hi;
  if (!whole(v.track, 0, 1000) || !whole(v.capo, 0, 12) || !whole(v.shift, -24, 24)) return null;
  if (!Array.isArray(v.strings) || v.strings.length < 1 || v.strings.length > 10 || !v.strings.every((s) => whole(s, 0, 127))) return null;
  return { track: v.track as number, strings: v.strings as number[], capo: v.capo as number, shift: v.shift as number };
}

/**
 * Reads a tab and applies its retuning. One that cannot be applied is logged
 * and the file is read again and played in its own tuning.
 */
export async function prepareTab(
  bytes: Uint8Array,
  stored: unknown,
  read: (bytes: Uint8Array) => Promise<Score>,
  warn: (source: string, message: string) => void,
): Promise<{ score: Score; moved: Map<Note, "up" | "down">; plan: RetuningPlan | null; infos: TrackInfo[] }> {
  const score = await read(bytes);
  const retuning = readRetuning(stored);
  if (!retuning) return { score, moved: new Map(), plan: null, infos: trackInfos(score) };
  try {
    return { score, ...retune(score, retuning) };
  } catch (error) {
    warn(RETUNING_SOURCE, retuningFailure(error));
    const fresh = await read(bytes);
    return { score: fresh, moved: new Map(), plan: null, infos: trackInfos(fresh) };
  }
}
