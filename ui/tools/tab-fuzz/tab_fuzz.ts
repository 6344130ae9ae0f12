// The tab fuzzer: damages the test files (flipped, cut and inserted bytes,
// edited container sectors, replaced zip entries) by a seeded generator and
// runs each through the steps of opening a tab in a worker thread of its own,
// with a deadline and a memory ceiling. Inputs that hang, exhaust memory or
// fail with an error the program did not foresee are written out as recipes.
//
//   node tab_fuzz.mjs --testdata DIR [--seed N] [--seconds S | --inputs N] [--save DIR] [--fail]
//
// DIR is the shared test data's guitarpro folder.
//
// --fail makes a problem found the run's failure (exit status 1).
/// <reference types="node" />
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { isMainThread, parentPort, Worker } from "node:worker_threads";
import { cook, type Edit, type Recipe, sourceBytes, TESTDATA, zipEntries } from "./recipes";
import { isRefusal, runSteps } from "./steps";

const SOURCES = [
  "guitarpro3/effects.gp3", "guitarpro3/tuplets.gp3", "guitarpro3/time-signatures.gp3",
  "guitarpro4/fade-to-black.gp4", "guitarpro4/bends.gp4", "guitarpro4/tremolo.gp4", "guitarpro4/vibrato.gp4",
  "guitarpro5/canon.gp5", "guitarpro5/effects.gp5", "guitarpro5/directions.gp5", "guitarpro5/alternate-endings-section-error.gp5",
  "guitarpro6/serenade.gpx", "guitarpro6/notes.gpx", "guitarpro6/file-system-compressed.gpx", "guitarpro6/layout-configuration-multi-track-2.gpx",
  "guitarpro7/serenade.gp", "guitarpro7/layout-configuration-multi-track-all.gp", "guitarpro7/repeat-close-multi.gp", "guitarpro7/bends-advanced.gp", "guitarpro7/compressed.gp",
];

/** Past this an input is a hang. */
const DEADLINE_MS = 20_000;
/** Past this resident size the process is taken as exhausting memory. */
const RSS_CEILING = 3 * 1024 * 1024 * 1024;
const HEAP_MB = 2048;

type Outcome = "read" | "refused" | "error" | "hang" | "memory";

interface Result {
  outcome: Outcome;
  detail: string;
  ms: number;
  /** Resident size grown while the input ran, in bytes. */
  grown: number;
}

interface Asked {
  id: number;
  bytes: Uint8Array;
}

if (!isMainThread) {
  parentPort!.on("message", async ({ id, bytes }: Asked) => {
    const start = performance.now();
    try {
      await runSteps(bytes);
      parentPort!.postMessage({ id, outcome: "read", detail: "", ms: performance.now() - start });
    } catch (error) {
      const e = error as { name?: string; message?: string; detail?: string };
      const refused = isRefusal(error);
      const detail = refused ? (e.detail ?? "") : `${e.name}: ${e.message}`;
      parentPort!.postMessage({ id, outcome: refused ? "refused" : "error", detail, ms: performance.now() - start });
    }
  });
}

/** A small, seeded generator (mulberry32). */
function generator(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n: number) => Math.floor(next() * n);
  const pick = <T,>(list: readonly T[]): T => list[below(list.length)];
  const bytes = (n: number) => Array.from({ length: n }, () => below(256));
  return { next, below, pick, bytes };
}

const INTERESTING = [0, 1, 2, 3, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0xffff, 0x10000, 0x7fffffff, -1, -2, 1 << 20];
const le32 = (v: number) => [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >>> 24) & 0xff];

/** Entry offsets of an uncompressed container (after its "BCFS"). */
function containerEntries(bytes: Uint8Array): number[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const found: number[] = [];
  for (let at = 4 + 4096; at + 4 <= bytes.length; at += 4096) if (view.getInt32(at, true) === 2) found.push(at);
  return found;
}

function mutate(random: ReturnType<typeof generator>, source: string, bytes: Uint8Array, root: string): Recipe {
  const kind = random.below(8);
  const edits: Edit[] = [];
  const head = String.fromCharCode(...bytes.subarray(0, 4));
  if (kind === 0 && (head === "BCFZ" || head === "BCFS")) {
    // A sector pointer or size of a container entry.
    edits.push({ unpack: true });
    const plain = cook({ source, edits }, root);
    const entries = containerEntries(plain);
    const entry = entries.length ? random.pick(entries) : 4 + 4096;
    const field = random.pick([0x8c, 0x94, 0x98, 0x9c]);
    const sector = (entry - 4) / 4096;
    const value = random.pick([0, 1, sector, sector - 1, sector + 1, Math.floor(plain.length / 4096) + 3, random.pick(INTERESTING)]);
    edits.push({ set: entry + field, bytes: le32(value) });
    return { source, edits };
  }
  if (kind === 1 && head === "PK\u0003\u0004") {
    const names = zipEntries(bytes).map((e) => e.name);
    const name = random.pick(names);
    const junk = random.pick([0, 4, 10, 64]);
    edits.push({ entry: name, bytes: random.bytes(junk) });
    return { source, edits };
  }
  const count = 1 + random.below(4);
  for (let i = 0; i < count; i++) {
    const at = random.below(bytes.length);
    const choice = random.below(6);
    if (choice <= 2) edits.push({ set: at, bytes: random.bytes(1 + random.below(4)) });
    else if (choice === 3) edits.push({ set: at, bytes: le32(random.pick(INTERESTING)) });
    else if (choice === 4) edits.push(random.below(3) === 0 ? { cut: at } : { cut: at, length: 1 + random.below(64) });
    else edits.push({ insert: at, bytes: random.bytes(1 + random.below(16)) });
  }
  return { source, edits };
}

interface Runner {
  run(bytes: Uint8Array): Promise<Result>;
  close(): Promise<void>;
}

function runner(): Runner {
  let worker: Worker | null = null;
  let nextId = 0;
  const spawn = () => new Worker(new URL(import.meta.url), { resourceLimits: { maxOldGenerationSizeMb: HEAP_MB } });
  return {
    run(bytes) {
      worker ??= spawn();
      const current = worker;
      const id = nextId++;
      const base = process.memoryUsage.rss();
      let peak = base;
      const start = performance.now();
      return new Promise<Result>((resolve) => {
        const onMessage = (message: { id: number } & Omit<Result, "grown">) => {
          if (message.id !== id) return;
          peak = Math.max(peak, process.memoryUsage.rss());
          end(message, false);
        };
        const onError = (error: Error & { code?: string }) =>
          end({ outcome: error.code === "ERR_WORKER_OUT_OF_MEMORY" ? "memory" : "error", detail: error.message }, true);
        const onExit = (code: number) => end({ outcome: "error", detail: `worker ended with ${code}` }, true);
        const end = (result: Omit<Result, "grown" | "ms"> & { ms?: number }, kill: boolean) => {
          clearInterval(sampler);
          clearTimeout(timer);
          current.off("message", onMessage).off("error", onError).off("exit", onExit);
          if (kill) {
            void current.terminate();
            worker = null;
          }
          resolve({ ms: performance.now() - start, ...result, grown: Math.max(0, peak - base) });
        };
        const sampler = setInterval(() => {
          peak = Math.max(peak, process.memoryUsage.rss());
          if (peak > RSS_CEILING) end({ outcome: "memory", detail: `resident size past ${RSS_CEILING / 1048576} MB` }, true);
        }, 20);
        const timer = setTimeout(() => end({ outcome: "hang", detail: `not done in ${DEADLINE_MS} ms` }, true), DEADLINE_MS);
        current.on("message", onMessage).on("error", onError).on("exit", onExit);
        current.postMessage({ id, bytes });
      });
    },
    async close() {
      await worker?.terminate();
    },
  };
}

function option(name: string): string | undefined {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
}

async function main(): Promise<void> {
  const seed = Number(option("--seed") ?? 1);
  const seconds = Number(option("--seconds") ?? 0);
  const inputs = Number(option("--inputs") ?? (seconds ? Infinity : 200));
  const save = option("--save");
  const fail = process.argv.includes("--fail");
  const random = generator(seed);
  const root = option("--testdata") ?? TESTDATA;
  const sources = new Map(SOURCES.map((s) => [s, sourceBytes(s, root)]));
  const run = runner();
  const counts: Record<Outcome, number> = { read: 0, refused: 0, error: 0, hang: 0, memory: 0 };
  let slowest = { ms: 0, what: "" };
  let largest = { grown: 0, what: "" };
  let problems = 0;
  const started = performance.now();
  if (save) mkdirSync(save, { recursive: true });
  for (let n = 0; n < inputs && (!seconds || performance.now() - started < seconds * 1000); n++) {
    const source = random.pick(SOURCES);
    const recipe = mutate(random, source, sources.get(source)!, root);
    const result = await run.run(cook(recipe, root));
    counts[result.outcome]++;
    const what = `#${n} ${source}`;
    if (result.ms > slowest.ms) slowest = { ms: result.ms, what };
    if (result.grown > largest.grown) largest = { grown: result.grown, what };
    if (result.outcome === "hang" || result.outcome === "memory" || result.outcome === "error") {
      problems++;
      console.log(`${result.outcome}: ${what} (${result.detail}) ${JSON.stringify(recipe)}`);
      if (save) writeFileSync(join(save, `seed${seed}-${n}.json`), JSON.stringify({ ...recipe, note: `${result.outcome}: ${result.detail}` }, null, 1) + "\n");
    }
  }
  await run.close();
  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  console.log(
    `seed ${seed}: ${total} inputs, ${counts.refused} refused, ${counts.read} read, ${counts.error} errors, ` +
      `${counts.hang} hangs, ${counts.memory} exhaustions; slowest ${slowest.ms.toFixed(0)} ms (${slowest.what}), ` +
      `largest memory growth ${(largest.grown / 1048576).toFixed(0)} MB (${largest.what})`,
  );
  process.exitCode = fail && problems > 0 ? 1 : 0;
}

if (isMainThread) await main();
