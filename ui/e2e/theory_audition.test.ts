// Chord auditions played by the real program: headless, on a private
// PulseAudio daemon whose null sink is recorded with parec, and heard back
// with aubionotes and aubioonset. Runs when CHORDOVA_AUDITION_PROGRAM names
// the program. Pitch detection names only a note that starts alone (the
// first of a phrase); later notes ring over earlier ones, so for those the
// proof is their onsets at the times the note list gives.
import { type ChildProcess, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chordById } from "../src/theory/chord_kinds";
import type { Tuning } from "../src/theory/tuning";
import { type AuditionNote, arpeggioNotes, strumNotes, voicingsOf } from "../src/theory/voicings";
import { until } from "./program.mjs";

const program = process.env.CHORDOVA_AUDITION_PROGRAM;
const RATE = 48000;
const STANDARD: Tuning = { id: "standardE", instrument: "guitar", name: "Standard", strings: [40, 45, 50, 55, 59, 64] };
const SEVEN: Tuning = { id: "guitar-7-standard", instrument: "guitar", name: "7-String", strings: [35, 40, 45, 50, 55, 59, 64] };

describe.skipIf(!program)("chord auditions through the program", () => {
  let dir = "";
  let pulseEnv: NodeJS.ProcessEnv = {};
  const children: ChildProcess[] = [];
  let base = "";
  let token = "";

  const started = (argv: string[], env: NodeJS.ProcessEnv) => {
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ["ignore", "pipe", "pipe"] });
    children.push(child);
    return child;
  };

  async function ipc(command: string, body: unknown): Promise<unknown> {
    const answer = await fetch(`${base}/ipc/${command}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const text = await answer.text();
    if (answer.status !== 200) throw new Error(`${command}: ${answer.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  }

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "chordova-audition-"));
    for (const sub of ["run", "home", "program"]) mkdirSync(join(dir, sub));
    const clean = Object.fromEntries(
      Object.entries(process.env).filter(([k]) => !/^(HOME|XDG_|PULSE_|DBUS_SESSION|DISPLAY|WAYLAND)/.test(k)),
    );
    pulseEnv = { ...clean, HOME: join(dir, "home"), XDG_RUNTIME_DIR: join(dir, "run"), PULSE_SERVER: `unix:${dir}/native` };
    writeFileSync(
      join(dir, "server.pa"),
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${dir}/native\n` +
        `load-module module-null-sink sink_name=out rate=${RATE} channels=2 sink_properties=device.description=Out\n` +
        "set-default-sink out\n",
    );
    started(
      ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
        "--realtime=no", "--high-priority=no", "--no-cpu-limit", "--log-target=stderr", "-F", join(dir, "server.pa")],
      pulseEnv,
    );
    await until("the sound server", () => spawnSync("pactl", ["info"], { env: pulseEnv }).status === 0);
    // An idle null sink works in two-second blocks; a silent stream keeps it running.
    started(["pacat", "--playback", "--raw", "--device=out", "--format=s16le", `--rate=${RATE}`, "--channels=2",
      "--latency-msec=10", "/dev/zero"], pulseEnv);

    const home = join(dir, "program");
    const chordova = started([program!, "--headless", "--listen", "127.0.0.1:0"], {
      ...clean, HOME: home, PULSE_SERVER: `unix:${dir}/native`,
    });
    let out = "";
    chordova.stdout!.on("data", (d: Buffer) => (out += d.toString()));
    const address = await until("the program's address", () => /^(http:\/\/127\.0\.0\.1:\d+)\/#token=(\S+)$/m.exec(out));
    base = address[1];
    token = address[2];
    await until("the audio output", async () => ((await ipc("audio_output", {})) as { inUse: unknown }).inUse);
    const log = join(home, ".local/state/com.kelvory.chordova.desktop/Chordova.log");
    await until("the General MIDI bank", () =>
      existsSync(log) && readFileSync(log, "utf8").includes("General-MIDI bank loaded"), 60000);
  }, 90000);

  afterAll(() => {
    for (const child of children.reverse()) child.kill("SIGKILL");
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  /** Plays the notes while parec records the sink; answers the keys and onsets heard, in seconds from the first sound. */
  async function heard(notes: AuditionNote[], name: string): Promise<{ keys: number[]; onsets: number[] }> {
    const parec = started(["parec", "--device=out.monitor", "--raw", "--format=float32le", `--rate=${RATE}`,
      "--channels=1", "--latency-msec=20"], pulseEnv);
    const chunks: Buffer[] = [];
    let bytes = 0;
    parec.stdout!.on("data", (d: Buffer) => {
      chunks.push(d);
      bytes += d.length;
    });
    await until("the recording", () => bytes > 0);
    const startBytes = bytes;
    await ipc("engine_audition", { notes, target: null });
    const endMs = Math.max(...notes.map((n) => n.offsetMs + n.lengthMs)) + 600;
    await until("the whole phrase", () => bytes - startBytes >= (endMs * RATE * 4) / 1000);
    parec.kill("SIGKILL");
    const raw = join(dir, `${name}.raw`);
    const wav = join(dir, `${name}.wav`);
    // From 10 ms before the first sound: the same samples land in the same analysis frames on every run.
    const all = Buffer.concat(chunks);
    const samples = new Float32Array(all.buffer, all.byteOffset, Math.floor(all.length / 4));
    const first = samples.findIndex((x, i) => i >= startBytes / 4 && Math.abs(x) > 1e-4);
    expect(first, "nothing was heard").toBeGreaterThan(0);
    const from = Math.max(0, first - RATE / 100);
    writeFileSync(raw, Buffer.from(samples.buffer, samples.byteOffset + from * 4, (samples.length - from) * 4));
    expect(spawnSync("sox", ["-q", "-t", "raw", "-r", String(RATE), "-e", "floating-point", "-b", "32", "-c", "1", raw, wav]).status).toBe(0);
    const lines = (tool: string, args: string[]) => {
      const run = spawnSync(tool, [...args, "-i", wav], { encoding: "utf8" });
      expect(run.status, `${tool}: ${run.stderr}`).toBe(0);
      return run.stdout.split("\n").map((line) => line.trim().split(/\s+/).map(Number)).filter((f) => f.every(Number.isFinite));
    };
    const keys = lines("aubionotes", ["-B", "512", "-H", "64"])
      .filter((f) => f.length === 3)
      .sort((a, b) => a[1] - b[1])
      .map((f) => Math.round(f[0]));
    const onsets = lines("aubioonset", []).filter((f) => f.length === 1).map((f) => f[0] - 0.01);
    return { keys, onsets };
  }

  it("plays the C major strum and the 7-string B minor arpeggio", async () => {
    const strum = strumNotes(voicingsOf(chordById("C:major")!, STANDARD)[0], STANDARD);
    const arpeggio = arpeggioNotes(voicingsOf(chordById("B:minor")!, SEVEN)[0], SEVEN);
    expect(strum.map((n) => n.key)).toEqual([48, 52, 55, 60, 64]);
    expect(arpeggio.map((n) => [n.key, n.string])).toEqual([[47, 5], [54, 4], [59, 3], [62, 2], [66, 1]]);
    const strumHeard = await heard(strum, "strum");
    expect(strumHeard.keys[0]).toBe(48);
    const arpeggioHeard = await heard(arpeggio, "arpeggio");
    expect(arpeggioHeard.keys[0]).toBe(47);
    // Each later note is heard as an onset of its own, in order, its spacing after the one
    // before. An under-run on a loaded machine delays what follows by its gap, so each is
    // looked for within 150 ms of its place after the previous onset heard.
    let previousMs = 0;
    let previousOffset = 0;
    for (const note of arpeggio.slice(1)) {
      const wanted = previousMs + (note.offsetMs - previousOffset);
      const next = arpeggioHeard.onsets.find((t) => Math.abs(t * 1000 - wanted) <= 150 && t * 1000 > previousMs);
      expect(next, `an onset near ${Math.round(wanted)} ms in ${arpeggioHeard.onsets.join(" ")}`).toBeDefined();
      previousMs = next! * 1000;
      previousOffset = note.offsetMs;
    }
  }, 60000);
});
