// Cold start of the interface in Debian's Chromium, against a trivial page
// served by `python3 -m http.server` in the same browser run, in alternating
// rounds. Each round starts its server, opens a fresh browser context (empty
// cache) and waits for the "Today" heading and two frames after it.
//  - whole start: from starting the server process to that frame;
//  - page part: from the page's navigation start to that frame.
// Then the sizes of the interface's files, raw and compressed, and of those
// the first frame loads.
//   node page_start.mjs <chordova> <interface build folder> [rounds]
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { brotliCompressSync, gzipSync, constants } from "node:zlib";
import { Program, launchChromium } from "../../../ui/e2e/program.mjs";
import { PulseServer } from "../../../ui/e2e/pulse.mjs";
import { median } from "../common/figures.mjs";

const [executable, dist, roundsText = "8"] = process.argv.slice(2);
if (!executable || !dist) throw new Error("name the chordova executable and the interface's build folder");
const rounds = Number(roundsText);

const now = () => performance.timeOrigin + performance.now();

// In the page: resolves with the page's clock once the heading is there and two frames followed.
function drawnInPage() {
  return new Promise((resolve) => {
    const look = () => {
      const shown = [...document.querySelectorAll("h1")].some((h) => h.textContent === "Today");
      if (!shown) return requestAnimationFrame(look);
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now())));
    };
    look();
  });
}

// One load of `address` in a fresh context: the drawn frame's wall time and its time since navigation start.
async function load(browser, address) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(address, { waitUntil: "commit" });
    const drawnAt = await page.evaluate(drawnInPage);
    const navigationStart = await page.evaluate(() => performance.timeOrigin);
    return { drawnAt, page: drawnAt - navigationStart };
  } finally {
    await context.close();
  }
}

class TrivialServer {
  constructor() {
    this.folder = mkdtempSync(join(tmpdir(), "chordova-bench-trivial-"));
    writeFileSync(join(this.folder, "index.html"), "<!doctype html><html><head><title>Today</title></head><body><h1>Today</h1></body></html>\n");
  }

  async start() {
    this.child = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", this.folder], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    this.ended = new Promise((resolve) => this.child.once("exit", resolve));
    const lines = createInterface({ input: this.child.stdout });
    return new Promise((resolve, reject) => {
      this.child.once("exit", (code) => reject(new Error(`http.server ended early (${code})`)));
      lines.on("line", (line) => {
        const found = /port (\d+)/.exec(line);
        if (found) resolve(`http://127.0.0.1:${found[1]}/`);
      });
    });
  }

  async stop() {
    this.child.kill("SIGTERM");
    await this.ended;
  }
}

async function round(browser, server) {
  const started = now();
  const address = await server.start();
  try {
    const { drawnAt, page } = await load(browser, address);
    return { whole: drawnAt - started, page };
  } finally {
    await server.stop();
  }
}

function sizes(folder) {
  const walk = (dir) => readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)]));
  return walk(folder).map((path) => {
    const bytes = readFileSync(path);
    return {
      key: path.slice(folder.length).replace(/^\/?/, "/"),
      raw: bytes.length,
      brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
      gzip: gzipSync(bytes, { level: 9 }).length,
    };
  }).sort((a, b) => b.raw - a.raw);
}

const kB = (n) => `${(n / 1024).toFixed(1)} kB`;
const pulse = await PulseServer.start();
pulse.addSink("bench", "Bench", 48000);
const program = new Program(executable, { PULSE_SERVER: pulse.address });
const trivial = new TrivialServer();
const browser = await launchChromium();
try {
  // One start to create the library and the start record, and to warm both servers' files.
  await round(browser, program);
  await round(browser, trivial);
  const figures = { chordova: [], trivial: [] };
  for (let i = 0; i < rounds; i++) {
    // Alternate, so both see the same conditions.
    const ours = await round(browser, program);
    const floor = await round(browser, trivial);
    figures.chordova.push(ours);
    figures.trivial.push(floor);
    console.log(`round ${i + 1}: chordova whole ${ours.whole.toFixed(0)} ms, page ${ours.page.toFixed(0)} ms; ` +
      `trivial whole ${floor.whole.toFixed(0)} ms, page ${floor.page.toFixed(0)} ms`);
  }
  const middle = (who, part) => median(figures[who].map((f) => f[part]));
  const whole = [middle("chordova", "whole"), middle("trivial", "whole")];
  const page = [middle("chordova", "page"), middle("trivial", "page")];
  console.log(`whole start: median ${whole[0].toFixed(0)} ms against ${whole[1].toFixed(0)} ms; ratio ${(whole[0] / whole[1]).toFixed(2)}; goal ≤ 1.3`);
  console.log(`page part: median ${page[0].toFixed(0)} ms against ${page[1].toFixed(0)} ms; ratio ${(page[0] / page[1]).toFixed(2)}; goal ≤ 1.5`);

  const files = sizes(dist);
  const entry = readFileSync(join(dist, "index.html"), "utf8");
  const mainKey = /<script\b[^>]*\bsrc="([^"]+)"/.exec(entry)?.[1];
  for (const f of files) console.log(`  ${f.key.padEnd(48)} raw ${kB(f.raw).padStart(10)}  brotli ${kB(f.brotli).padStart(9)}  gzip ${kB(f.gzip).padStart(9)}`);
  const main = files.find((f) => f.key === mainKey);
  if (main)
    console.log(`main script ${main.key}: raw ${kB(main.raw)}, brotli ${kB(main.brotli)}, gzip ${kB(main.gzip)}; goal < 400 kB compressed: ${main.brotli < 400 * 1024 ? "met" : "missed"}`);
  // Everything the first frame loads: the program, the stylesheet and the preloaded modules.
  const links = [...entry.matchAll(/<link\b[^>]*\brel="(?:modulepreload|stylesheet)"[^>]*\bhref="([^"]+)"/g)].map((m) => m[1]);
  const first = files.filter((f) => f.key === mainKey || links.includes(f.key));
  const sum = (part) => first.reduce((total, f) => total + f[part], 0);
  console.log(`first frame: ${first.length} files, raw ${kB(sum("raw"))}, brotli ${kB(sum("brotli"))}, gzip ${kB(sum("gzip"))}`);
} finally {
  await browser.close();
  await pulse.stop();
  rmSync(program.home, { recursive: true, force: true });
  rmSync(trivial.folder, { recursive: true, force: true });
}
