// Every Guitar Pro test file, every stringed track sampled, loaded into the
// real engine of `chordova --headless` on a private sound server: the core
// refuses none of the pieces, plucks included, that the interface builds.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata>
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { toNotationModel } from "../src/notation/notation_model";
import { readPass } from "../src/player/gp_reader";
import { generate, makePiece } from "../src/player/load_request";
import { plucksOfTrack } from "../src/player/plucks";
import { Program, until } from "./program.mjs";
import { PulseServer } from "./pulse.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = join(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata", "guitarpro");
const RATE = 48000;

const files = readdirSync(testdata).flatMap((folder) => readdirSync(join(testdata, folder)).map((f) => `${folder}/${f}`)).sort();

/** The piece the tab player loads with every stringed track on a slot of its own; null when the file is refused. */
async function pieceOf(file: string) {
  let score;
  try {
    ({ score } = await readPass(new Uint8Array(readFileSync(join(testdata, file))), "windows-1252"));
  } catch {
    return null;
  }
  const notation = toNotationModel(score);
  const stringed = notation.tracks.filter((t) => !t.percussion && t.strings.length > 0);
  const midi = generate(score, new Set(notation.tracks.map((t) => t.index)));
  const slots = new Map(stringed.map((t, i) => [t.index, i]));
  const { piece } = makePiece(midi, { programs: new Map(), slots }, (track, channel) => {
    const model = notation.tracks[track];
    return plucksOfTrack(model, notation.masterBars, midi.passes, channel);
  });
  return { piece, tracks: stringed.length };
}

describe.skipIf(!executable)("every test file's piece in the real engine", () => {
  let pulse: { address: string; addSink(n: string, d: string, r: number): string; pactl(...a: string[]): string; stop(): Promise<void> };
  let program: { origin: string; address: string; start(): Promise<string>; remove(): Promise<void>; logText(): string };
  let token = "";

  async function ipc(command: string, body: unknown): Promise<{ status: number; text: string }> {
    const answer = await fetch(`${program.origin}/ipc/${command}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    return { status: answer.status, text: await answer.text() };
  }

  beforeAll(async () => {
    pulse = await PulseServer.start();
    pulse.addSink("out", "Out", RATE);
    pulse.pactl("set-default-sink", "out");
    program = new Program(executable, { PULSE_SERVER: pulse.address });
    await program.start();
    token = new URL(program.address).searchParams.get("token") ?? new URLSearchParams(new URL(program.address).hash.slice(1)).get("token") ?? "";
    expect(token).not.toBe("");
    // The engine is there once the audio output has started.
    await until("the audio output", () => program.logText().includes("General-MIDI bank loaded"), 90000);
  }, 120000);

  afterAll(async () => {
    await program?.remove();
    await pulse?.stop();
  });

  it("the 171 files, every stringed track sampled: engine_load refuses none", async () => {
    expect(files.length).toBe(171);
    const refused: string[] = [];
    let loaded = 0;
    let plucks = 0;
    let generation = 1000;
    for (const file of files) {
      const built = await pieceOf(file);
      if (!built) {
        refused.push(`${file}: not read`);
        continue;
      }
      generation += 1;
      const answer = await ipc("engine_load", { piece: built.piece, generation });
      if (answer.status !== 200) refused.push(`${file}: ${answer.status} ${answer.text}`);
      else loaded += 1;
      plucks += built.piece.plucks.length;
    }
    expect(refused).toEqual([]);
    expect(loaded).toBe(171);
    expect(plucks).toBeGreaterThan(10000);
  }, 240000);
});
