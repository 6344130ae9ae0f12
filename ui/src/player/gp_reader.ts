// Reads Guitar Pro 3-8 files through alphaTab's own importers, with a byte
// source that refuses to read past the end, the core's encoding detector for
// the texts of Guitar Pro 3-5 files, and a little tidying of what they hold.
import { Environment, importer, io, Logger, LogLevel, model, Settings } from "@coderline/alphatab";
import { invoke } from "../bridge";
import { log } from "../shell/log";
import { inflatedChunks } from "./raw_inflate";
import { checkedZipEntry, CONTAINER_LIMIT, gpxProblem, isZip, partConfigurationProblem, type Problem, zipHeaders } from "./tab_guards";

type Score = model.Score;
type IReadable = Parameters<importer.ScoreImporter["init"]>[0];

/** The part of alphaTab's readable that its importers use. */
interface ReaderLike {
  position: number;
  readonly length: number;
  reset(): void;
  skip(offset: number): void;
  readByte(): number;
  read(buffer: Uint8Array, offset: number, count: number): number;
  readAll(): Uint8Array;
}

export const REFUSAL_TEXT = "not a Guitar Pro file Chordova can read";
export const GP35 = "Guitar Pro 3-5";
const IMPORTER_NAMES = [GP35, "Guitar Pro 6", "Guitar Pro 7-8"] as const;
export type ImporterName = (typeof IMPORTER_NAMES)[number];

export const DETECTOR_LIMIT = 65_536;
/** What the inflated entries of a .gp zip may hold in all. */
export const INFLATED_LIMIT = 256 * 1024 * 1024;

export class TabRefusal extends Error {
  /** What was wrong with the file, for the log. */
  readonly detail: string;

  constructor(detail = "no importer reads it") {
    super(REFUSAL_TEXT);
    this.name = "TabRefusal";
    this.detail = detail;
  }
}

/** Reading one byte or a block past the end fails instead of answering short. */
export class GuardedSource implements ReaderLike {
  private readonly inner: io.ByteBuffer;

  constructor(bytes: Uint8Array) {
    this.inner = io.ByteBuffer.fromBuffer(bytes);
  }

  get position(): number {
    return this.inner.position;
  }
  set position(value: number) {
    this.inner.position = value;
  }
  get length(): number {
    return this.inner.length;
  }
  reset(): void {
    this.inner.reset();
  }
  skip(offset: number): void {
    this.inner.skip(offset);
  }
  readByte(): number {
    if (this.inner.length - this.inner.position < 1) throw new RangeError("end of data");
    return this.inner.readByte();
  }
  read(buffer: Uint8Array, offset: number, count: number): number {
    if (this.inner.length - this.inner.position < count) throw new RangeError("end of data");
    return this.inner.read(buffer, offset, count);
  }
  readAll(): Uint8Array {
    return this.inner.readAll();
  }
}

function quietSettings(encoding: string): Settings {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  settings.importer.encoding = encoding;
  // No entry, string or block of a file is taken larger than this.
  settings.importer.maxDecodingBufferSize = CONTAINER_LIMIT;
  return settings;
}

/** alphaTab also logs through its global logger, whatever the settings say. */
function silenceAlphaTab(): void {
  Logger.logLevel = LogLevel.None;
}

function importersByName(): Map<string, importer.ScoreImporter> {
  const found = new Map<string, importer.ScoreImporter>();
  for (const each of Environment.buildImporters()) found.set(each.name, each);
  return found;
}

interface Inflated {
  size: number;
  /** The inflated bytes, when kept. */
  data: Uint8Array | null;
}

async function inflated(data: Uint8Array, limit: number, keep: boolean): Promise<Inflated> {
  let size = 0;
  const kept: Uint8Array[] = [];
  try {
    for await (const chunk of inflatedChunks(data, limit)) {
      size += chunk.byteLength;
      if (keep) kept.push(chunk);
    }
  } catch {
    // A damaged entry is the importer's to refuse.
  }
  if (!keep) return { size, data: null };
  const joined = new Uint8Array(size);
  let at = 0;
  for (const chunk of kept) {
    joined.set(chunk, at);
    at += chunk.byteLength;
  }
  return { size, data: joined };
}

interface ZipWalk {
  total: number;
  problem: Problem;
}

/**
 * An upper bound of the bytes alphaTab would inflate from a zip. Its reader
 * trusts no sizes: it inflates each entry until the deflate stream ends and
 * goes on from there. So every local header found anywhere counts, inflated
 * to the end of its stream; counting stops once `limit` is passed. On the
 * way the entries alphaTab reads without bounds of its own are checked.
 */
async function walkZip(bytes: Uint8Array, limit: number): Promise<ZipWalk> {
  const headers = zipHeaders(bytes);
  if (typeof headers === "string") return { total: 0, problem: headers };
  let total = 0;
  for (const header of headers) {
    const keep = checkedZipEntry(header.name);
    let data: Uint8Array | null = null;
    if (header.method === 8) {
      const entry = await inflated(bytes.subarray(header.dataStart), limit - total, keep);
      total += entry.size;
      data = entry.data;
    } else if (header.method === 0) {
      const size = Math.min(header.stored, bytes.length - header.dataStart);
      total += size;
      if (keep) data = bytes.subarray(header.dataStart, header.dataStart + size);
    }
    if (total > limit) return { total, problem: `zip inflates past ${limit} bytes` };
    const problem = data ? partConfigurationProblem(data) : null;
    if (problem) return { total, problem };
  }
  return { total, problem: null };
}

export async function zipInflatedBytes(bytes: Uint8Array, limit = INFLATED_LIMIT): Promise<number> {
  return (await walkZip(bytes, limit)).total;
}

/** Why alphaTab's zip reader must not see these bytes; null when it may. */
export async function zipProblem(bytes: Uint8Array, limit = INFLATED_LIMIT): Promise<Problem> {
  return (await walkZip(bytes, limit)).problem;
}

export interface PassResult {
  score: Score;
  importer: ImporterName;
}

/** One reading with the given text encoding for Guitar Pro 3-5. */
export async function readPass(
  bytes: Uint8Array,
  encoding: string,
  inflatedLimit = INFLATED_LIMIT,
  checked = false,
): Promise<PassResult> {
  silenceAlphaTab();
  const importers = importersByName();
  const source = new GuardedSource(bytes);
  for (const name of IMPORTER_NAMES) {
    const chosen = importers.get(name);
    if (!chosen) continue;
    const problem = checked
      ? null
      : name === "Guitar Pro 6"
        ? gpxProblem(bytes)
        : name === "Guitar Pro 7-8" && isZip(bytes)
          ? await zipProblem(bytes, inflatedLimit)
          : null;
    if (problem) throw new TabRefusal(problem);
    source.reset();
    source.position = 0;
    let score: Score;
    try {
      chosen.init(source as unknown as IReadable, quietSettings(name === GP35 ? encoding : "utf-8"));
      score = chosen.readScore();
    } catch (error) {
      if (error instanceof importer.UnsupportedFormatError) continue;
      throw new TabRefusal(error instanceof Error ? error.message : String(error));
    }
    fillDrumKeys(score);
    if (name === GP35) tidyTempos(score);
    return { score, importer: name };
  }
  throw new TabRefusal();
}

const DRUM_KEYS: Record<string, number> = {
  "Acoustic Kick Drum": 35, "Kick Drum": 36, Grancassa: 43, Snare: 38, "Electric Snare": 40, Sticks: 40,
  "Hand Clap": 39, Charley: 42, "Very Low Floor Tom": 41, "Tom Very Low": 43, "Tom Low": 45, "Tom Medium": 47,
  "Tom High": 48, "Tom Very High": 50, "Crash High": 49, "Crash Medium": 57, Piatti: 49, "Reverse Cymbal": 49,
  China: 52, Ride: 51, Splash: 55, Tambourine: 54, "Cowbell Low": 56, "Cowbell Medium": 56, "Cowbell High": 56,
  "Bell Tree": 53, "Jingle Bell": 53, "Tinkle Bell": 53, Vibraslap: 58, "Bongo High": 60, "Bongo Low": 61,
  "Conga High": 62, "Conga Low": 64, Golpe: 62, "Timbale High": 65, "Timbale Low": 66, "Agogo High": 67,
  "Agogo Low": 68, Cabasa: 69, "Left Maraca": 70, "Right Maraca": 70, "Whistle High": 71, "Whistle Low": 72,
  Guiro: 73, Claves: 75, "Woodblock High": 76, "Woodblock Low": 77, Cuica: 78, Triangle: 80, Shaker: 82,
  Castanets: 85, Surdo: 86,
};

export function drumKey(elementType: string): number {
  return Object.hasOwn(DRUM_KEYS, elementType) ? DRUM_KEYS[elementType] : DRUM_KEYS.Snare;
}

export function fillDrumKeys(score: Score): void {
  for (const track of score.tracks) {
    for (const articulation of track.percussionArticulations) {
      if (articulation.outputMidiNumber <= 0) articulation.outputMidiNumber = drumKey(articulation.elementType);
    }
  }
}

export function tidyTempos(score: Score): void {
  const first = score.masterBars[0];
  if (first && first.tempoAutomations.length > 1) {
    const list = first.tempoAutomations;
    if (list[list.length - 1].value === list[0].value) list.pop();
  }
  for (const bar of score.masterBars) {
    const list = bar.tempoAutomations;
    const kept = list.filter(
      (a, i) => !list.some((b, j) => j > i && b.type === a.type && b.ratioPosition === a.ratioPosition),
    );
    bar.tempoAutomations = kept;
    for (const automation of kept) automation.isLinear = false;
  }
}

let byteTable: Map<string, number> | undefined;

/** Each character to the byte whose windows-1252 decoding it is. */
function windows1252Bytes(): Map<string, number> {
  if (byteTable) return byteTable;
  const decoder = new TextDecoder("windows-1252");
  const table = new Map<string, number>();
  for (let b = 0; b < 256; b++) {
    const char = decoder.decode(new Uint8Array([b]));
    if (!table.has(char)) table.set(char, b);
  }
  return (byteTable = table);
}

function scoreTexts(score: Score): (string | null | undefined)[] {
  const texts: (string | null | undefined)[] = [
    score.title, score.subTitle, score.artist, score.album, score.words, score.music,
    score.copyright, score.tab, score.instructions, score.notices,
  ];
  for (const bar of score.masterBars) {
    texts.push(bar.section?.marker, bar.section?.text);
    for (const automation of bar.tempoAutomations) texts.push(automation.text);
  }
  for (const track of score.tracks) {
    texts.push(track.name);
    for (const staff of track.staves) {
      for (const chord of staff.chords?.values() ?? []) texts.push(chord.name);
      for (const bar of staff.bars) {
        for (const voice of bar.voices) {
          for (const beat of voice.beats) {
            texts.push(beat.text);
            for (const line of beat.lyrics ?? []) texts.push(line);
          }
        }
      }
    }
  }
  return texts;
}

/** The non-ASCII texts of a score as windows-1252 bytes, one a line; null when none. */
export function nonAsciiTextBytes(score: Score, limit = DETECTOR_LIMIT): Uint8Array | null {
  const table = windows1252Bytes();
  const out: number[] = [];
  let taken = 0;
  for (const text of scoreTexts(score)) {
    if (!text || !/[^\u0000-\u007f]/.test(text)) continue;
    const bytes: number[] = taken > 0 ? [10] : [];
    for (const char of text) {
      const b = table.get(char);
      if (b !== undefined) bytes.push(b);
    }
    if (out.length + bytes.length > limit) continue;
    for (const b of bytes) out.push(b);
    taken += 1;
  }
  return taken === 0 ? null : new Uint8Array(out);
}

export type Detector = (bytes: Uint8Array) => Promise<string>;

export interface ReadOptions {
  detector?: Detector;
  warn?: (source: string, text: string) => void;
  inflatedLimit?: number;
  /** The same bytes have passed the container checks already (in the tab worker): they are not walked again. */
  checked?: boolean;
}

const coreDetector: Detector = (bytes) => invoke<string>("tab_text_encoding", bytes);

function decodable(label: string): boolean {
  try {
    new TextDecoder(label);
    return true;
  } catch {
    return false;
  }
}

/** Reads a tab; fails with `TabRefusal` when no importer reads it whole. */
export async function readTab(bytes: Uint8Array, options: ReadOptions = {}): Promise<Score> {
  const detector = options.detector ?? coreDetector;
  const warn = options.warn ?? log.warn;
  const first = await readPass(bytes, "windows-1252", options.inflatedLimit, options.checked);
  if (first.importer !== GP35) return first.score;
  const texts = nonAsciiTextBytes(first.score);
  if (!texts) return first.score;
  let label: string;
  try {
    label = String(await detector(texts)).toLowerCase();
  } catch (error) {
    warn("tab reader", `tab text not told, read as windows-1252: ${error instanceof Error ? error.message : String(error)}`);
    return first.score;
  }
  if (label === "windows-1252") return first.score;
  if (!decodable(label)) {
    warn("tab reader", `tab text told as ${label}, which cannot be decoded here; read as windows-1252`);
    return first.score;
  }
  return (await readPass(bytes, label, options.inflatedLimit, options.checked)).score;
}

function nameWithoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

function namePair(stem: string): { artist: string; title: string } | null {
  const split = stem.indexOf(" - ");
  if (split < 0) return null;
  const artist = stem.slice(0, split).trim();
  const title = stem.slice(split + 3).replace(/\s*\([^()]*\)\s*$/, "").trim();
  return artist && title ? { artist, title } : null;
}

/** The title and artist shown for a tab. */
export function titleAndArtist(score: Score, fileName: string): { title: string; artist: string } {
  const stem = nameWithoutExtension(fileName);
  const pair = namePair(stem);
  const title = score.title?.trim() || pair?.title || stem.trim() || fileName;
  const artist = score.artist?.trim() || pair?.artist || "";
  return { title, artist };
}
