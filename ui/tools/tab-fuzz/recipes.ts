// Damaged tabs as recipes: a test file's name under the shared test data and
// the edits that damage it, applied when needed, so that no test file is ever
// kept here; or a file wholly made here.
/// <reference types="node" />
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { deflateRawSync, inflateRawSync } from "node:zlib";
import { unpackContainer } from "../../src/player/tab_guards";

/** Edits, applied in order. */
export type Edit =
  /** Bytes from `at` replaced. */
  | { set: number; bytes: number[] }
  /** `length` bytes from `at` removed; to the end when no length. */
  | { cut: number; length?: number }
  /** Bytes put in before `at`. */
  | { insert: number; bytes: number[] }
  /** A compressed Guitar Pro 6 container stored uncompressed, so its sectors can be edited. */
  | { unpack: true }
  /** The zip entry of that name given new contents. */
  | { entry: string; bytes: number[] };

export type Recipe =
  | { source: string; edits: Edit[]; note?: string }
  | { made: "empty-zip-entries"; count: number; note?: string }
  | { made: "tiny-container"; pointers: number[]; at?: number; note?: string };

/** The shared test data's Guitar Pro files; CHORDOVA_TESTDATA_DIR names the test data elsewhere. */
export const TESTDATA = join(process.env.CHORDOVA_TESTDATA_DIR ?? join(import.meta.dirname, "../../../../shared/testdata"), "guitarpro");

export function sourceBytes(name: string, root = TESTDATA): Uint8Array {
  return new Uint8Array(readFileSync(join(root, name)));
}

interface ZipEntry {
  name: string;
  method: number;
  data: Uint8Array;
}

/** The entries of a well-formed zip, through its central directory. */
export function zipEntries(bytes: Uint8Array): ZipEntry[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = bytes.length - 22;
  while (end >= 0 && view.getUint32(end, true) !== 0x06054b50) end--;
  if (end < 0) throw new Error("no zip directory");
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const entries: ZipEntry[] = [];
  for (let i = 0; i < count; i++) {
    const method = view.getUint16(at + 10, true);
    const stored = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const local = view.getUint32(at + 42, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength));
    at += 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const raw = bytes.subarray(start, start + stored);
    entries.push({ name, method, data: method === 8 ? new Uint8Array(inflateRawSync(raw)) : raw.slice() });
  }
  return entries;
}

/** A zip of the entries, deflated where they were; sizes true, no checksums. */
export function makeZip(entries: ZipEntry[]): Uint8Array {
  const parts: Uint8Array[] = [];
  const directory: Uint8Array[] = [];
  let offset = 0;
  for (const entry of entries) {
    const name = new TextEncoder().encode(entry.name);
    const data = entry.method === 8 ? new Uint8Array(deflateRawSync(entry.data)) : entry.data;
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(8, entry.method, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, entry.data.length, true);
    local.setUint16(26, name.length, true);
    const central = new DataView(new ArrayBuffer(46));
    central.setUint32(0, 0x02014b50, true);
    central.setUint16(6, 20, true);
    central.setUint16(10, entry.method, true);
    central.setUint32(20, data.length, true);
    central.setUint32(24, entry.data.length, true);
    central.setUint16(28, name.length, true);
    central.setUint32(42, offset, true);
    parts.push(new Uint8Array(local.buffer), name, data);
    directory.push(new Uint8Array(central.buffer), name);
    offset += 30 + name.length + data.length;
  }
  const size = directory.reduce((n, p) => n + p.length, 0);
  const tail = new DataView(new ArrayBuffer(22));
  tail.setUint32(0, 0x06054b50, true);
  tail.setUint16(8, entries.length, true);
  tail.setUint16(10, entries.length, true);
  tail.setUint32(12, size, true);
  tail.setUint32(16, offset, true);
  return concat([...parts, ...directory, new Uint8Array(tail.buffer)]);
}

export function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

const SECTOR = 4096;

/**
 * An uncompressed container of one file "score.gpif" of a sector's size: its
 * entry in sector `at` with the given sector pointers, sectors to hold them
 * after it.
 */
export function tinyContainer(pointers: number[], at = 1): Uint8Array {
  const sectors = at + 1 + Math.max(1, pointers.length);
  const data = new Uint8Array(sectors * SECTOR);
  const view = new DataView(data.buffer);
  const entry = at * SECTOR;
  view.setInt32(entry, 2, true);
  data.set(new TextEncoder().encode("score.gpif"), entry + 4);
  view.setInt32(entry + 140, SECTOR, true);
  pointers.forEach((pointer, i) => view.setInt32(entry + 148 + 4 * i, pointer, true));
  return concat([new TextEncoder().encode("BCFS"), data]);
}

function edited(bytes: Uint8Array, edit: Edit): Uint8Array {
  if ("set" in edit) {
    const out = bytes.slice();
    edit.bytes.forEach((b, i) => {
      if (edit.set + i < out.length) out[edit.set + i] = b;
    });
    return out;
  }
  if ("cut" in edit) {
    const end = edit.length === undefined ? bytes.length : edit.cut + edit.length;
    return concat([bytes.subarray(0, edit.cut), bytes.subarray(end)]);
  }
  if ("insert" in edit) return concat([bytes.subarray(0, edit.insert), new Uint8Array(edit.bytes), bytes.subarray(edit.insert)]);
  if ("unpack" in edit) {
    const head = String.fromCharCode(...bytes.subarray(0, 4));
    if (head !== "BCFZ") return bytes;
    return concat([new TextEncoder().encode("BCFS"), unpackContainer(bytes.subarray(4)).subarray(4)]);
  }
  const entries = zipEntries(bytes).map((e) => (e.name === edit.entry ? { ...e, data: new Uint8Array(edit.bytes) } : e));
  return makeZip(entries);
}

/** The bytes a recipe makes. */
export function cook(recipe: Recipe, root = TESTDATA): Uint8Array {
  if ("made" in recipe) {
    if (recipe.made === "tiny-container") return tinyContainer(recipe.pointers, recipe.at);
    return makeZip(Array.from({ length: recipe.count }, (_, i) => ({ name: `e${i}`, method: 8, data: new Uint8Array(0) })));
  }
  return recipe.edits.reduce(edited, sourceBytes(recipe.source, root));
}
