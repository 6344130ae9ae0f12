// What the usage statistics send, proved against `chordova --headless` in
// Debian's Chromium: the player's full name (nss_wrapper's passwd), login,
// host name (a UTS namespace of its own), pretty host name (the machine's
// fixture root) and home folder never leave, in any byte of any request to a
// loopback HTTPS capture server trusted through a CA made for the run; a
// device name still comes, with the name taken out. Without consent nothing
// is kept and nothing is sent.
//   CHORDOVA_E2E_PROGRAM=<chordova> node --test e2e/usage_privacy.e2e.mjs
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { janesProgram as janes } from "./persona.mjs";
import { PulseServer } from "./pulse.mjs";
import { launchChromium, openWatchedPage, until } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const WAIT = { timeout: 20000 };
const HEADPHONES = "Jane\u2019s Headphones";
const PRIVATE = ["Jane", "Doe", "janedoe", "jane-desk", "Jane\u2019s Desk", "Jane Q Doe"];

let root, pulse, server, port, captured, browser;

function sh(script) {
  execFileSync("sh", ["-c", script], { stdio: "ignore" });
}

before(async () => {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  root = mkdtempSync(join(tmpdir(), "chordova-e2e-usage-"));
  sh(
    `cd '${root}' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && ` +
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj '/CN=Usage E2E CA' && " +
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && " +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 -extfile san.ext",
  );
  captured = join(root, "captured");
  mkdirSync(captured);
  server = spawn("python3", [join(import.meta.dirname, "../../app/usage/testing/capture_server.py"), join(root, "server.pem"), join(root, "server.key"), captured], { stdio: ["ignore", "pipe", "inherit"] });
  port = await new Promise((resolve) => createInterface({ input: server.stdout }).once("line", resolve));
  mkdirSync(join(root, "machine/etc"), { recursive: true });
  writeFileSync(join(root, "machine/etc/machine-info"), `PRETTY_HOSTNAME="Jane\u2019s Desk"\nCHASSIS=desktop\n`);
  writeFileSync(join(root, "servers.json"), JSON.stringify({ analytics: { address: `https://127.0.0.1:${port}`, key: "phc_e2e0123456789abcdefghijklmnopqrstuvwxyzABCDEFG" }, machineRoot: join(root, "machine") }));
  // The program starts in a UTS namespace of its own named jane-desk.
  writeFileSync(join(root, "launch.sh"), `#!/bin/sh\nexec unshare --uts sh -c 'hostname jane-desk && exec "$0" "$@"' "$CHORDOVA_REAL" "$@"\n`);
  chmodSync(join(root, "launch.sh"), 0o755);
  pulse = await PulseServer.start();
  pulse.addSink("jane_headphones", HEADPHONES, 48000);
  pulse.addSink("desk", "Desk Speakers", 48000);
  pulse.pactl("set-default-sink", "desk");
    pulse.pactl("load-module", "module-pipe-source", "source_name=jane_mic", `file=${join(root, "mic.pipe")}`,
    "source_properties='device.description=\"jane-desk mic\"'");
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  await pulse?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const janesProgram = (name) =>
  janes(root, name, {
    CHORDOVA_REAL: executable,
    PULSE_SERVER: pulse.address,
    CHORDOVA_TEST_SERVERS: join(root, "servers.json"),
    SSL_CERT_FILE: join(root, "ca.pem"),
  });

function requests() {
  return readdirSync(captured).filter((f) => f.startsWith("request-")).sort().map((f) => readFileSync(join(captured, f)));
}

async function openPage(program) {
  const { page, problems } = await openWatchedPage(browser);
  await page.goto(program.address);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);
  return { page, problems };
}

// What the tab player and the import would report about a tab under HOME
// retitled "Jane Doe riff"; the screens come and go.
async function useTheProgram(page, home) {
  for (const screen of ["tuner", "tabs", "chords", "today"]) {
    await page.evaluate((s) => (location.hash = `#/${s}`), screen);
    await page.waitForFunction((s) => location.hash === `#/${s}`, screen, WAIT);
  }
  await page.evaluate(async (home) => {
    const send = (name, props) => window.chordovaBridge.invoke("usage_event", { name, props, screen: "tabs" });
    await send("imported", { format: "gp5", result: "imported", from: "panel", as: "tab", artist: "Jane Q Doe", title: "Jane Doe riff" });
    await send("played", { what: "tab", seconds: 42, bpm: 120, artist: "janedoe", title: `Jane Doe riff ${home}/riff.gp5` });
    // The tuner's input picker on the pipe source.
    await send("used", { control: "audio.input", by: "button", option: "chosen", device: "jane-desk mic" });
    // Refused whole: a property the catalogue does not name, carrying a path.
    await send("played", { what: "tab", file: `${home}/riff.gp5` });
  }, home);
}

test("without consent nothing is kept and nothing is sent", async () => {
  const program = janesProgram("refused");
  await program.start();
  const { page } = await openPage(program);
  await useTheProgram(page, program.home);
  await page.close();
  await program.stop();
  await program.start();
  await (await openPage(program)).page.close();
  await program.stop();
  assert.equal(existsSync(join(program.dataFolder, "usage-waiting")), false);
  assert.deepEqual(requests(), []);
});

test("with consent, no request byte holds a name, a host name or the home folder", async () => {
  const program = janesProgram("agreed");
  await program.start();
  const { page, problems } = await openPage(program);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.waitFor(WAIT);
  await dialog.getByRole("switch", { name: "Send usage statistics" }).click();
  await until("consent kept", () => existsSync(join(program.dataFolder, "sharing.json")) &&
    JSON.parse(readFileSync(join(program.dataFolder, "sharing.json"), "utf8")).usageStatistics === true);
  // Pick the headphones.
  const select = dialog.getByRole("combobox", { name: "Output device" });
  await select.click();
  await page.getByRole("option", { name: HEADPHONES }).click();
  await page.waitForFunction((name) => document.querySelector('[role="dialog"] [role="combobox"]')?.textContent === name, HEADPHONES, WAIT);
  await page.keyboard.press("Escape");
  await useTheProgram(page, program.home);
  await page.close();
  await program.stop();
  assert.deepEqual(requests(), [], "the last batch of a session waits for the next start");

  // The restart sends what the first run kept.
  await program.start();
  await (await openPage(program)).page.close();
  await until("a request", () => requests().length > 0);
  await program.stop();
  const sent = requests();
  const all = Buffer.concat(sent);
  for (const word of [...PRIVATE, program.home, root]) {
    assert.equal(all.includes(Buffer.from(word)), false, `a request holds ${word}`);
  }
  const text = all.toString("utf8");
  assert.ok(text.includes("\u2026\u2019s Headphones"), "the chosen device came, without the name");
  assert.ok(text.includes("\u2026 riff"), "the song came, without the name");
  assert.ok(text.includes("\u2026 mic"), "the input came, without the host name");
  assert.ok(/"event":"imported"/.test(text) && /"event":"screen"/.test(text) && /"event":"ended"/.test(text));
  assert.equal(/"file"/.test(text), false);
  assert.deepEqual(problems, []);
});

test("fifty events go in one post during the run; 429 keeps them for the next start, 400 drops them", async () => {
  const program = janesProgram("sending");
  await program.start();
  let { page } = await openPage(program);
  const fifty = (p) =>
    p.evaluate(async () => {
      for (let i = 0; i < 50; i++)
        await window.chordovaBridge.invoke("usage_event", { name: "used", props: { control: "tabs.zoom", by: "button", option: "in" } });
    });
  await page.evaluate(() => window.chordovaBridge.invoke("sharing_answer", { usageStatistics: true }));
  const before = requests().length;
  const waiting = join(program.dataFolder, "usage-waiting");
  const batches = () => (existsSync(waiting) ? readdirSync(waiting).filter((f) => f !== "open.jsonl") : []);
  // The switch-on's opening events join the first batch.
  const events = (request) => JSON.parse(request.toString("utf8").split("\r\n\r\n")[1]).batch.length;

  await fifty(page);
  await until("the batch's post", () => requests().length > before);
  assert.equal(events(requests()[before]), 50);
  await until("the sent batch deleted", () => batches().length === 0);

  writeFileSync(join(captured, "statuses"), "429\n");
  await fifty(page);
  await until("the second post", () => requests().length > before + 1);
  await until("the batch kept", () => batches().length === 1);
  assert.match(batches()[0], /^\d{13}-0050-[0-9a-f]{8}\.jsonl$/);
  await page.close();
  await program.stop();  // the flush keeps what is open as a second batch
  const kept = batches().reduce((n, f) => n + readFileSync(join(waiting, f), "utf8").split("\n").filter(Boolean).length, 0);
  assert.ok(kept > 50);

  writeFileSync(join(captured, "statuses"), "400\n");
  await program.start();
  await until("the post at the next start", () => requests().length > before + 2);
  await until("the refused batch dropped", () => batches().length === 0);
  assert.equal(events(requests()[before + 2]), kept);
  await until("the warning", () => program.logText().includes(`${kept} usage events were refused (400) and are not sent again`));
  await program.stop();
});
