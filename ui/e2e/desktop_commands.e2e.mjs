// The shell's commands as the page calls them, from Debian's Chromium against
// the program started with --headless: the tab-text encoding of iconv-made
// texts, and the open panel answered by a chooser script.
//   CHORDOVA_E2E_PROGRAM=<program> node --test e2e/desktop_commands.e2e.mjs
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Program, launchChromium, openBridgePage } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
let program, browser, page;

// The text in `encoding`, as iconv makes it.
function encoded(text, encoding) {
  return execFileSync("iconv", ["-f", "UTF-8", "-t", encoding], { input: text });
}

before(async () => {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  program = new Program(executable);
  const chooser = join(program.home, "chooser.json");
  writeFileSync(chooser, JSON.stringify([["/music/a.gp5", "/music/Tabs"], [], "the panel broke"]));
  program.extraEnv.CHORDOVA_CHOOSER_SCRIPT = chooser;
  await program.start();
  browser = await launchChromium();
  page = await openBridgePage(browser, program.address);
});

after(async () => {
  await browser?.close();
  await program?.remove();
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
