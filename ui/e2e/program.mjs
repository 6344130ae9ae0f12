// Runs `chordova --headless` (or the hosts' stand-in) for browser tests in a
// home of its own, reads the address it prints, whatever its form, and opens
// Debian's Chromium on it; commands through a page's bridge, and a poll.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, existsSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

function chromiumPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {}
  }
  throw new Error("chromium is not on PATH");
}

/** One command through the bridge of `page`: {ok, value}, bytes answered as {bytes: [...]}. */
export function invokeOn(page, command, args = {}) {
  return page.evaluate(
    async ([command, args]) => {
      const plain = (v) => (v instanceof Uint8Array ? { bytes: Array.from(v) } : v);
      try {
        return { ok: true, value: plain(await window.chordovaBridge.invoke(command, args)) };
      } catch (error) {
        return { ok: false, value: error };
      }
    },
    [command, args],
  );
}

/** The answer of a command that must succeed. */
export async function answerOf(page, command, args) {
  const outcome = await invokeOn(page, command, args);
  assert.ok(outcome.ok, `${command}: ${JSON.stringify(outcome.value)}`);
  return outcome.value;
}

/** Polls `probe` every 50 ms until it answers something true, which it answers; fails after `ms`. */
export async function until(what, probe, ms = 20000) {
  // The monotonic clock: a wall clock stepped by the system must not end the wait early.
  const end = performance.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Commands `page` sends from now on, with their arguments, in order; `stop()` ends the watch. */
export function watchCommands(page) {
  const seen = [];
  const onRequest = (request) => {
    const found = /\/ipc\/([a-z_]+)$/.exec(new URL(request.url()).pathname);
    if (!found || request.method() !== "POST") return;
    let args = null;
    try {
      args = request.postDataJSON();
    } catch {}
    seen.push({ command: found[1], args });
  };
  page.on("request", onRequest);
  return { seen, stop: () => page.off("request", onRequest) };
}

// Chromium's sandbox refuses to run as root.
export function launchChromium() {
  return chromium.launch({ executablePath: chromiumPath(), args: process.getuid?.() === 0 ? ["--no-sandbox"] : [] });
}

// A new page on `address` once the page's bridge to the core is there.
export async function openBridgePage(browser, address) {
  const page = await browser.newPage();
  await page.goto(address);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, { timeout: 15000 });
  return page;
}

// A new page of `owner` (a browser or a context) whose console errors, page
// errors and policy violations are collected in `problems`. Refused commands
// answer 400, which the browser notes on its console: those are not problems.
export async function openWatchedPage(owner) {
  const page = await owner.newPage();
  const problems = [];
  page.on("console", (message) => {
    const text = message.text();
    if (/status of 400 \(Bad Request\)/.test(text)) return;
    if (message.type() === "error" || /Content Security Policy|Refused to/i.test(text)) problems.push(text);
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return { page, problems };
}

export class Program {
  /** `parent` holds the home; one inside the build tree lets an installed update read the test servers too. */
  constructor(executable, extraEnv = {}, parent = tmpdir()) {
    this.executable = executable;
    this.home = mkdtempSync(join(parent, "chordova-e2e-home-"));
    mkdirSync(join(this.home, "run"), { mode: 0o700 });
    this.extraEnv = extraEnv;
    this.printed = [];
  }

  get dataFolder() {
    return join(this.home, ".local/share/com.kelvory.chordova.desktop");
  }

  get logFile() {
    return join(this.home, ".local/state/com.kelvory.chordova.desktop/Chordova.log");
  }

  logText() {
    return existsSync(this.logFile) ? readFileSync(this.logFile, "utf8") : "";
  }

  /** Starts the program; `listen` is "127.0.0.1:PORT" (0 picks a port). Answers the printed address. */
  async start(listen = "127.0.0.1:0") {
    // The consent question is answered (nothing may be sent) unless a test asks it itself.
    const sharing = join(this.dataFolder, "sharing.json");
    if (!this.askConsent && !existsSync(sharing)) {
      mkdirSync(this.dataFolder, { recursive: true });
      writeFileSync(sharing, JSON.stringify({ asked: true, errorReports: false, usageStatistics: false, id: null }));
    }
    // Files named on the command line, as the file manager hands them over.
    const files = this.files ?? [];
    this.child = spawn(this.executable, ["--headless", "--listen", listen, ...files], { env: this.environment(), stdio: ["ignore", "pipe", "inherit"] });
    this.ended = new Promise((resolve) => this.child.once("exit", resolve));
    const lines = createInterface({ input: this.child.stdout });
    this.address = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no address line within 20 s")), 20000);
      this.child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`the program ended early (${code})`));
      });
      lines.on("line", (line) => {
        this.printed.push(line);
        const found = /https?:\/\/127\.0\.0\.1:\d+\/\S*/.exec(line);
        if (found) {
          clearTimeout(timer);
          resolve(found[0]);
        }
      });
    });
    this.origin = new URL(this.address).origin;
    this.port = new URL(this.address).port;
    this.token = new URLSearchParams(new URL(this.address).hash.slice(1)).get("token");
    return this.address;
  }

  /** The program's environment: this home, no display. */
  environment() {
    const env = { ...process.env, HOME: this.home, XDG_DATA_HOME: "", XDG_STATE_HOME: "", XDG_CONFIG_HOME: "",
      XDG_RUNTIME_DIR: join(this.home, "run"), ...this.extraEnv };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    return env;
  }

  /**
   * Starts the program once more in this home with `args` after --headless, as a later launch; answers
   * {code, printed} once it ends. One still running after `ms` is stopped (code null).
   */
  launchAgain(args, ms = 20000) {
    const later = spawn(this.executable, ["--headless", ...args], { env: this.environment(), stdio: ["ignore", "pipe", "inherit"] });
    let printed = "";
    later.stdout.on("data", (chunk) => (printed += chunk));
    const stop = setTimeout(() => later.kill("SIGKILL"), ms);
    return new Promise((resolve, reject) => {
      later.once("error", reject);
      later.once("close", (code) => {
        clearTimeout(stop);
        resolve({ code, printed });
      });
    });
  }

  get pid() {
    return this.child?.pid;
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      this.child.kill("SIGTERM");
      await this.ended;
    }
  }

  /** Stops the program and removes its home. */
  async remove() {
    await this.stop();
    rmSync(this.home, { recursive: true, force: true });
  }
}

/** Practice settings of an exercise made straight through the library's commands. */
export const PRACTICE = {
  countIn: false,
  accents: [true, false, false, false],
  subdivision: "none",
  ramp: { on: false, start: 80, target: 100, increase: 4, every: 4 },
  round: 60,
  metronome: { sound: "click", volume: 100 },
  trackSounds: [],
  trackVolumes: [],
};
