// Reads the binary stylesheet of a .gpx or .gp file: its key/value pairs in
// file order. Every size in the file is checked against what is there and
// against fixed limits; anything unreadable answers null (no stylesheet).
import { inflatedChunks } from "../player/raw_inflate";
import { unpackContainer } from "../player/tab_guards";

export type StyleValue = boolean | number | string | number[];

export interface StylePair {
  key: string;
  value: StyleValue;
}

/** The largest container or stylesheet this reader unpacks. */
export const STYLESHEET_LIMITS = { container: 64 * 1024 * 1024, stylesheet: 1024 * 1024, entries: 100_000 };

const NAME = "BinaryStylesheet";
const SECTOR = 4096;

class Cursor {
  at = 0;
  constructor(private readonly bytes: Uint8Array) {}
  private need(count: number): void {
    if (count < 0 || this.at + count > this.bytes.length) throw new RangeError("stylesheet ends early");
  }
  byte(): number {
    this.need(1);
    return this.bytes[this.at++];
  }
  take(count: number): Uint8Array {
    this.need(count);
    const part = this.bytes.subarray(this.at, this.at + count);
    this.at += count;
    return part;
  }
  int32(): number {
    const b = this.take(4);
    return new DataView(b.buffer, b.byteOffset, 4).getInt32(0);
  }
  int16(): number {
    const b = this.take(2);
    return new DataView(b.buffer, b.byteOffset, 2).getInt16(0);
  }
  float32(): number {
    const b = this.take(4);
    return new DataView(b.buffer, b.byteOffset, 4).getFloat32(0);
  }
}

const utf8 = new TextDecoder("utf-8");

/** The pairs of a stylesheet's own bytes; throws when they do not read whole. */
export function parseStylesheet(bytes: Uint8Array): StylePair[] {
  const cursor = new Cursor(bytes);
  const count = cursor.int32();
  if (count < 0 || count > STYLESHEET_LIMITS.entries) throw new RangeError("stylesheet entry count out of range");
  const pairs: StylePair[] = [];
  for (let i = 0; i < count; i++) {
    const key = utf8.decode(cursor.take(cursor.byte()));
    const type = cursor.byte();
    let value: StyleValue;
    switch (type) {
      case 0: value = cursor.byte() === 1; break;
      case 1: value = cursor.int32(); break;
      case 2: value = cursor.float32(); break;
      case 3: value = utf8.decode(cursor.take(cursor.int16())); break;
      case 4: case 5: value = [cursor.int32(), cursor.int32()]; break;
      case 6: value = [cursor.int32(), cursor.int32(), cursor.int32(), cursor.int32()]; break;
      case 7: value = Array.from(cursor.take(4)); break;
      default: throw new RangeError(`stylesheet value type ${type}`);
    }
    pairs.push({ key, value });
  }
  return pairs;
}

function int32le(bytes: Uint8Array, at: number): number {
  if (at < 0 || at + 4 > bytes.length) return 0;
  return new DataView(bytes.buffer, bytes.byteOffset + at, 4).getInt32(0, true);
}

/** The named file of a .gpx file system (sectors of 4096 bytes, the first unused). */
function gpxFile(system: Uint8Array, wanted: string): Uint8Array | null {
  for (let offset = SECTOR; offset + 3 < system.length; offset += SECTOR) {
    if (int32le(system, offset) !== 2) continue;
    let name = "";
    for (let i = 0; i < 127 && offset + 4 + i < system.length; i++) {
      const code = system[offset + 4 + i];
      if (code === 0) break;
      name += String.fromCharCode(code);
    }
    if (name !== wanted) continue;
    const size = int32le(system, offset + 140);
    if (size < 0 || size > STYLESHEET_LIMITS.stylesheet) return null;
    const data = new Uint8Array(size);
    let filled = 0;
    for (let pointer = offset + 148; pointer + 4 <= offset + SECTOR && filled < size; pointer += 4) {
      const sector = int32le(system, pointer);
      if (sector <= 0) break;
      const start = sector * SECTOR;
      if (start >= system.length) return null;
      const part = system.subarray(start, Math.min(start + SECTOR, system.length, start + size - filled));
      data.set(part, filled);
      filled += part.length;
    }
    return data.subarray(0, filled);
  }
  return null;
}

async function inflate(data: Uint8Array, limit: number): Promise<Uint8Array> {
  const chunks: Uint8Array[] = [];
  let total = 0;
  for await (const chunk of inflatedChunks(data, limit)) {
    total += chunk.byteLength;
    if (total > limit) throw new RangeError("stylesheet too large");
    chunks.push(chunk);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

/** The stylesheet entry of a .gp zip, found through its central directory. */
async function zipFile(bytes: Uint8Array, wanted: string): Promise<Uint8Array | null> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 65_535); at--) {
    if (view.getUint32(at, true) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) return null;
  const entries = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  for (let i = 0; i < entries; i++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) return null;
    const method = view.getUint16(at + 10, true);
    const stored = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const skip = nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    if (at + 46 + nameLength > bytes.length) return null;
    const name = utf8.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    at += 46 + skip;
    if (name.split("/").pop() !== wanted) continue;
    if (local + 30 > bytes.length || view.getUint32(local, true) !== 0x04034b50) return null;
    const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    if (start + stored > bytes.length) return null;
    const data = bytes.subarray(start, start + stored);
    if (method === 0) return stored <= STYLESHEET_LIMITS.stylesheet ? data : null;
    if (method === 8) return inflate(data, STYLESHEET_LIMITS.stylesheet);
    return null;
  }
  return null;
}

function ascii(bytes: Uint8Array, length: number): string {
  return String.fromCharCode(...bytes.subarray(0, length));
}

/**
 * The stylesheet pairs of a .gpx or .gp file in file order, or null when the
 * file has none or it cannot be read.
 */
export async function readStylesheet(bytes: Uint8Array): Promise<StylePair[] | null> {
  try {
    let sheet: Uint8Array | null = null;
    const head = ascii(bytes, 4);
    if (head === "BCFZ") sheet = gpxFile(unpackContainer(bytes.subarray(4), STYLESHEET_LIMITS.container).subarray(4), NAME);
    else if (head === "BCFS") sheet = gpxFile(bytes.subarray(4), NAME);
    else if (head === "PK\u0003\u0004") sheet = await zipFile(bytes, NAME);
    return sheet ? parseStylesheet(sheet) : null;
  } catch {
    return null;
  }
}
