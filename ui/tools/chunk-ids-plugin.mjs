// Stamps every script the build writes with a chunk id of its own (a UUID):
// at load the script records the id beside an error made there, whose stack
// tells which build's script an error's frame came from. The stack is read
// only when a report needs it: formatting it at load makes the browser parse
// the whole script a second time for its line numbers.
import { randomUUID } from "node:crypto";

export function chunkStamp(id) {
  return `(globalThis.__chordovaChunks??=[]).push([${JSON.stringify(id)},new Error()]);`;
}

export function chunkIds() {
  return {
    name: "chordova-chunk-ids",
    renderChunk(code) {
      return { code: chunkStamp(randomUUID()) + code, map: null };
    },
  };
}
