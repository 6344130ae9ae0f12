// The shell's commands as the page calls them, from Debian's Chromium against
// the program started with --headless: the tab-text encoding of iconv-made
// texts, and the open panel answered by a chooser script.
//   CHORDOVA_E2E_PROGRAM=<program> node --test e2e/desktop_commands.e2e.mjs
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const program = process.env.CHORDOVA_E2E_PROGRAM;
let home, child, browser, page, address;

function chromiumPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {}
  }
  throw new Error("chromium is not on PATH");
}

// The text in `encoding`, as iconv makes it.
function encoded(text, encoding) {
  return execFileSync("iconv", ["-f", "UTF-8", "-t", encoding], { input: text });
}

before(async () => {
  assert.ok(program, "CHORDOVA_E2E_PROGRAM names the program to start");
  home = mkdtempSync(join(tmpdir(), "chordova-e2e-shell-"));
  const chooser = join(home, "chooser.json");
  writeFileSync(chooser, JSON.stringify([["/music/a.gp5", "/music/Tabs"], [], "the panel broke"]));
  child = spawn(program, ["--headless", "--listen", "127.0.0.1:0"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: "", XDG_STATE_HOME: "", CHORDOVA_CHOOSER_SCRIPT: chooser },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no address line within 20 s")), 20000);
    child.once("exit", (code) => reject(new Error(`the program ended early (${code})`)));
    lines.on("line", (line) => {
      if (/^http:\/\/127\.0\.0\.1:\d+\/#token=/.test(line)) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
  });
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
  });
  page = await browser.newPage();
  await page.goto(address);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, { timeout: 15000 });
});

after(async () => {
  await browser?.close();
  if (child && child.exitCode === null) {
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await ended;
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

// Calls a command through the page's own bridge.
function call(command, body, bytes = false) {
  return page.evaluate(
    async ({ command, body, bytes }) => {
      try {
        return { ok: true, value: await window.chordovaBridge.invoke(command, bytes ? new Uint8Array(body) : body) };
      } catch (error) {
        return { ok: false, value: error };
      }
    },
    { command, body: bytes ? [...body] : body, bytes },
  );
}

test("tab_text_encoding names what the texts were written in", async () => {
  const german = "Müller Straße Größe Übung";
  const japanese = "こんにちは世界、ギターの練習曲です";
  const russian = "Привет мир это гитара упражнение";
  const cases = [
    ["windows-1252", encoded(german, "WINDOWS-1252"), "windows-1252"],
    ["Shift_JIS", encoded(japanese, "SHIFT_JIS"), "Shift_JIS"],
    ["EUC-JP", encoded(japanese, "EUC-JP"), "EUC-JP"],
    ["windows-1251", encoded(russian, "WINDOWS-1251"), "windows-1251"],
    ["UTF-8", Buffer.from(german), "UTF-8"],
    ["ISO-2022-JP", encoded("ギター", "ISO-2022-JP"), "ISO-2022-JP"],
    ["empty", Buffer.alloc(0), "UTF-8"],
  ];
  for (const [name, bytes, answer] of cases) {
    assert.deepEqual(await call("tab_text_encoding", bytes, true), { ok: true, value: answer }, name);
  }
  assert.deepEqual(await call("tab_text_encoding", { sample: [1, 2] }), {
    ok: false,
    value: "the sample is not raw bytes",
  });
});

test("choose_import answers the chooser's picks, [] when cancelled, and its failure", async () => {
  const args = { title: "Import Tabs", extensions: ["gp3", "gp4", "gp5", "gpx", "gp"] };
  assert.deepEqual(await call("choose_import", args), { ok: true, value: ["/music/a.gp5", "/music/Tabs"] });
  assert.deepEqual(await call("choose_import", args), { ok: true, value: [] });
  assert.deepEqual(await call("choose_import", args), { ok: false, value: "the panel broke" });
  assert.deepEqual(await call("choose_import", { title: "Import Tabs" }), {
    ok: false,
    value: "command choose_import missing required key extensions",
  });
  // Past the script's end every panel is cancelled: the folder dialog answers null.
  assert.deepEqual(await call("plugin:dialog|open", { options: { directory: true, multiple: true } }), {
    ok: true,
    value: null,
  });
});
