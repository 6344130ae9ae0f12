// Bounds checks made before alphaTab's importers and MIDI generator see a
// tab. The importers trust the sizes and pointers a file holds: a Guitar Pro 6
// container may point a sector back at an earlier one (its reader then scans
// for ever) or declare sizes it allocates at once, and a part configuration
// may count billions of views. These checks refuse such files in time and
// memory linear in their size.

export const SECTOR_SIZE = 4096;
/** What a Guitar Pro 6 container may inflate to. */
export const CONTAINER_LIMIT = 64 * 1024 * 1024;
/** Local headers a .gp zip may hold; real files hold a dozen or so. */
export const ZIP_ENTRY_LIMIT = 1024;

const ZIP_SIGNATURE = 0x04034b50;

/** Why a container is refused, for the log; null when it passes. */
export type Problem = string | null;

function int32le(data: Uint8Array, at: number): number {
  // Bytes past the end read as 0, as alphaTab's container reader reads them.
  const b = (i: number) => (i >= 0 && i < data.length ? data[i] : 0);
  return (b(at + 3) << 24) | (b(at + 2) << 16) | (b(at + 1) << 8) | b(at);
}

function ascii(data: Uint8Array, at: number, max: number): string {
  let text = "";
  for (let i = 0; i < max && at + i < data.length && data[at + i] !== 0; i++) text += String.fromCharCode(data[at + i]);
  return text;
}

/** Bits most significant first; counts of the back-reference fields least significant first. */
class BitCursor {
  private at = 0;
  private bit = 8;
  private current = 0;

  constructor(private readonly bytes: Uint8Array) {}

  get ended(): boolean {
    return this.bit >= 8 && this.at >= this.bytes.length;
  }

  one(): number {
    if (this.bit >= 8) {
      if (this.at >= this.bytes.length) throw new RangeError("end of data");
      this.current = this.bytes[this.at++];
      this.bit = 0;
    }
    return (this.current >> (7 - this.bit++)) & 1;
  }

  high(count: number): number {
    let value = 0;
    for (let i = 0; i < count; i++) value = (value << 1) | this.one();
    return value;
  }

  low(count: number): number {
    let value = 0;
    for (let i = 0; i < count; i++) value |= this.one() << i;
    return value;
  }
}

/**
 * Unpacks a compressed container's body (after its "BCFZ") the way alphaTab
 * does: up to the declared size or the end of the data, a last copy running
 * past the declared size included. The result starts with the file system's
 * own "BCFS". Throws on a declared size past `limit` and on a copy from
 * before the start.
 */
export function unpackContainer(body: Uint8Array, limit = CONTAINER_LIMIT): Uint8Array {
  if (body.length < 4) throw new RangeError("container ends in its size");
  const expected = new DataView(body.buffer, body.byteOffset, 4).getInt32(0, true);
  if (expected < 0 || expected > limit) throw new RangeError(`container declares ${expected} bytes`);
  // A copy takes less than 2^15 bytes.
  const out = new Uint8Array(expected + 0x8000);
  let length = 0;
  const bits = new BitCursor(body.subarray(4));
  try {
    while (length < expected) {
      if (bits.one() === 1) {
        const size = bits.high(4);
        const offset = bits.low(size);
        const count = Math.min(offset, bits.low(size));
        const from = length - offset;
        if (from < 0) throw new RangeError("container copies from before its start");
        out.copyWithin(length, from, from + count);
        length += count;
      } else {
        const count = bits.low(2);
        for (let i = 0; i < count; i++) out[length++] = bits.high(8);
      }
    }
  } catch (error) {
    if (!bits.ended) throw error;
  }
  return out.subarray(0, length);
}

/** A file of a container: its name and its bytes as the importer would gather them. */
export interface ContainerFile {
  name: string;
  data: Uint8Array;
}

/**
 * Walks the sectors of an uncompressed container as alphaTab does and refuses
 * what would make that walk endless or large: a sector pointer outside the
 * data, a sector read twice, a pointer back before its entry, a size past the
 * container's. Answers the files whose names end in `wanted`.
 */
export function containerFiles(data: Uint8Array, wanted: readonly string[] = []): ContainerFile[] | string {
  const used = new Set<number>();
  const files: ContainerFile[] = [];
  let offset = SECTOR_SIZE;
  while (offset + 3 < data.length) {
    if (int32le(data, offset) === 2) {
      const entry = offset;
      const name = ascii(data, entry + 4, 127);
      const size = int32le(data, entry + 140);
      if (size < 0 || size > data.length) return `container entry ${name} declares ${size} bytes`;
      const sectors: number[] = [];
      for (let n = 0; ; n++) {
        const sector = int32le(data, entry + 148 + 4 * n);
        if (sector === 0) break;
        const at = sector * SECTOR_SIZE;
        if (sector < 0 || at >= data.length) return `container entry ${name} points outside the container`;
        if (at <= entry) return `container entry ${name} points back at sector ${sector}`;
        if (used.has(sector)) return `container sector ${sector} is used twice`;
        used.add(sector);
        sectors.push(sector);
        offset = at;
      }
      if (wanted.some((w) => name.endsWith(w))) {
        const joined = new Uint8Array(Math.min(size, sectors.length * SECTOR_SIZE));
        sectors.forEach((sector, i) => {
          const piece = data.subarray(sector * SECTOR_SIZE, sector * SECTOR_SIZE + SECTOR_SIZE);
          const room = joined.length - i * SECTOR_SIZE;
          if (room > 0) joined.set(piece.subarray(0, room), i * SECTOR_SIZE);
        });
        files.push({ name, data: joined });
      }
    }
    offset += SECTOR_SIZE;
  }
  return files;
}

/**
 * A part configuration as alphaTab reads it: a big-endian count of views, each
 * a flag byte, a count of track groups and a byte per group. Counts past the
 * bytes left are refused; alphaTab would read on past the end for each.
 */
export function partConfigurationProblem(data: Uint8Array): Problem {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  // Fewer than four bytes read as a negative count: no views.
  if (data.length < 4) return null;
  const views = view.getInt32(0);
  let at = 4;
  for (let i = 0; i < views; i++) {
    if (data.length - at < 5) return `part configuration counts ${views} views in ${data.length} bytes`;
    const groups = view.getInt32(at + 1);
    at += 5;
    if (groups > data.length - at) return `part configuration counts ${groups} track groups in ${data.length} bytes`;
    if (groups > 0) at += groups;
  }
  return null;
}

/** Names of the container files whose content is checked here too. */
const CHECKED = ["PartConfiguration"] as const;

function filesProblem(files: ContainerFile[]): Problem {
  for (const file of files) {
    if (file.name.endsWith("PartConfiguration")) {
      const problem = partConfigurationProblem(file.data);
      if (problem) return problem;
    }
  }
  return null;
}

/** Refuses a Guitar Pro 6 container that alphaTab's reader would loop on or allocate without bound. */
export function gpxProblem(bytes: Uint8Array, limit = CONTAINER_LIMIT): Problem {
  const head = ascii(bytes, 0, 4);
  let data: Uint8Array;
  if (head === "BCFZ") {
    try {
      data = unpackContainer(bytes.subarray(4), limit).subarray(4);
    } catch (error) {
      return (error as Error).message;
    }
  } else if (head === "BCFS") {
    data = bytes.subarray(4);
  } else {
    return null;
  }
  const files = containerFiles(data, CHECKED);
  return typeof files === "string" ? files : filesProblem(files);
}

export function isZip(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && int32le(bytes, 0) === ZIP_SIGNATURE;
}

/** A local header of a zip: where it starts, its method, stored size, name and where its data starts. */
export interface ZipHeader {
  at: number;
  method: number;
  stored: number;
  name: string;
  dataStart: number;
}

/**
 * Every place a local header could start, in one pass; alphaTab's reader
 * trusts no sizes, so any of them may be read as an entry. More than `limit`
 * is refused, as no real file holds that many.
 */
export function zipHeaders(bytes: Uint8Array, limit = ZIP_ENTRY_LIMIT): ZipHeader[] | string {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const found: ZipHeader[] = [];
  for (let at = bytes.indexOf(0x50); at >= 0 && at + 30 <= bytes.length; at = bytes.indexOf(0x50, at + 1)) {
    if (view.getUint32(at, true) !== ZIP_SIGNATURE) continue;
    const nameLength = view.getUint16(at + 26, true);
    const dataStart = at + 30 + nameLength + view.getUint16(at + 28, true);
    if (dataStart > bytes.length) continue;
    if (found.length === limit) return `zip holds more than ${limit} entries`;
    const name = new TextDecoder().decode(bytes.subarray(at + 30, at + 30 + nameLength));
    found.push({ at, method: view.getUint16(at + 8, true), stored: view.getUint32(at + 22, true), name, dataStart });
  }
  return found;
}

/** Whether alphaTab would take a zip entry of this name for one that is checked here. */
export function checkedZipEntry(name: string): boolean {
  const base = name.slice(name.lastIndexOf("/") + 1);
  return (CHECKED as readonly string[]).includes(base);
}

/** Beats and notes a score may hold in all before it is refused. */
export const SCORE_ITEM_LIMIT = 2_000_000;
/** Bars a score may play, repeats and jumps counted, before it is refused. */
export const PLAYED_BAR_LIMIT = 200_000;
/** Events the MIDI generator may emit for one score. */
export const EVENT_LIMIT = 2_000_000;

interface Countable {
  masterBars: { isRepeatStart: boolean; repeatCount: number }[];
  tracks: { staves: { bars: { voices: { beats: { notes: unknown[] }[] }[] }[] }[] }[];
}

/**
 * At most how many bars the generator plays: each repeat group as often as it
 * repeats, all of it twice more for the jumps (da capo, dal segno) that replay
 * a piece.
 */
export function playedBarsBound(score: Countable): number {
  let played = 0;
  let group = 0;
  for (const bar of score.masterBars) {
    if (bar.isRepeatStart) group = 0;
    group += 1;
    played += 1;
    if (bar.repeatCount > 1) {
      played += group * (bar.repeatCount - 1);
      group = 0;
    }
  }
  return played * 3;
}

/** Refuses a score too large to model and lay out. */
export function scoreProblem(score: Countable): Problem {
  let items = 0;
  for (const track of score.tracks) {
    for (const staff of track.staves) {
      for (const bar of staff.bars) {
        for (const voice of bar.voices) {
          items += voice.beats.length;
          for (const beat of voice.beats) items += beat.notes.length;
          if (items > SCORE_ITEM_LIMIT) return `score holds more than ${SCORE_ITEM_LIMIT} beats and notes`;
        }
      }
    }
  }
  return null;
}
