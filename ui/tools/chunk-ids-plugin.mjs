// Stamps every script the build writes with a chunk id of its own (a UUID):
// at load the script records the id beside a stack taken there, so the
// interface can tell which build's script an error's frame came from.
import { randomUUID } from "node:crypto";

export function chunkStamp(id) {
  return `(globalThis.__chordovaChunks??=[]).push([${JSON.stringify(id)},new Error().stack]);`;
}

export function chunkIds() {
  return {
    name: "chordova-chunk-ids",
    renderChunk(code) {
      return { code: chunkStamp(randomUUID()) + code, map: null };
    },
  };
}
