// A start that fails stops what it started: no sound server, program home or
// folder of theirs is left, so the run reports the failure and ends.
//   node --test e2e/rig.e2e.mjs
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startHeardProgram } from "./heard_program.mjs";
import { PulseServer } from "./pulse.mjs";
import { startRig } from "./rig.mjs";

// The helpers make their folders in the temporary folder: a private one shows what is left.
const own = mkdtempSync(join(tmpdir(), "chordova-e2e-rig-"));
const outer = process.env.TMPDIR;
process.env.TMPDIR = own;

after(() => {
  process.env.TMPDIR = outer;
  if (outer === undefined) delete process.env.TMPDIR;
  rmSync(own, { recursive: true, force: true });
});

const starts = [
  { what: "a sink the server refuses", start: () => PulseServer.withAwakeSink("out", "Out", 0), error: /module-null-sink/ },
  { what: "a program that ends at start", start: () => startRig("/bin/false"), error: /ended early/ },
  { what: "a heard program that ends at start", start: () => startHeardProgram("/bin/false", { rate: 48000 }), error: /ended early/ },
];

for (const { what, start, error } of starts) {
  test(`${what}: the start fails and leaves nothing`, async () => {
    await assert.rejects(start(), error);
    assert.deepEqual(readdirSync(own), []);
  });
}
