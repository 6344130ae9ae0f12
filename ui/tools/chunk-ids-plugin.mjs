// Stamps every script the build writes with a chunk id of its own (a UUID):
// at load the script records the id beside its own address, which is what an
// error's frame names, so a report tells which build's script a frame came
// from. No error is made at load: each would cost a stack capture while the
// page starts.
import { randomUUID } from "node:crypto";

export function chunkStamp(id) {
  return `(globalThis.__chordovaChunks??=[]).push([${JSON.stringify(id)},import.meta.url]);`;
}

export function chunkIds() {
  return {
    name: "chordova-chunk-ids",
    renderChunk(code) {
      return { code: chunkStamp(randomUUID()) + code, map: null };
    },
  };
}
