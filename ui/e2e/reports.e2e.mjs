// Problem reports and the interface's error reports, proved against
// `chordova --headless` in Debian's Chromium and a relay of the test's own on
// 127.0.0.1 (HTTPS from a CA made for the run) that keeps every request's
// bytes: the consent question before the crash notice, a crash sent with no
// description, a tab attached as slot, multipart and report, the sheet's
// refusal texts per stage, no personal word in any byte but the typed ones,
// and each interface error sent once.
//   CHORDOVA_E2E_PROGRAM=<chordova> node --test e2e/reports.e2e.mjs
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { janesProgram as janes } from "./persona.mjs";
import { PulseServer } from "./pulse.mjs";
import { answerOf, invokeOn, launchChromium, openWatchedPage, until } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = process.env.CHORDOVA_TESTDATA_DIR ?? join(import.meta.dirname, "../../../shared/testdata");
const WAIT = { timeout: 20000 };
const HEADPHONES = "Jane\u2019s Headphones";
const PRIVATE = ["Jane", "Doe", "janedoe", "jane-desk", "Jane\u2019s Desk"];
const UBERDRIVE = "\u00dcberdrive (live) take 2.gp5";
const TYPED = { description: "Typed by Jane Doe: it stops", email: "jane.doe@example.org" };

let root, pulse, server, port, captured, browser;

function sh(script) {
  execFileSync("sh", ["-c", script], { stdio: "ignore" });
}

before(async () => {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  root = mkdtempSync(join(tmpdir(), "chordova-e2e-reports-"));
  sh(
    `cd '${root}' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && ` +
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj '/CN=Reports E2E CA' && " +
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && " +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 -extfile san.ext",
  );
  captured = join(root, "captured");
  mkdirSync(captured);
  server = spawn("python3", [join(import.meta.dirname, "../../app/reports/testing/relay_server.py"), join(root, "server.pem"), join(root, "server.key"), captured], { stdio: ["ignore", "pipe", "inherit"] });
  port = await new Promise((resolve) => createInterface({ input: server.stdout }).once("line", resolve));
  mkdirSync(join(root, "machine/etc"), { recursive: true });
  writeFileSync(join(root, "machine/etc/machine-info"), `PRETTY_HOSTNAME="Jane\u2019s Desk"\n`);
  const base = `https://127.0.0.1:${port}`;
  writeFileSync(join(root, "servers.json"), JSON.stringify({ api: base, analytics: { address: base, key: "phc_e2e0123456789abcdefghijklmnopqrstuvwxyzABCDEFG" }, machineRoot: join(root, "machine") }));
  writeFileSync(join(root, "launch.sh"), `#!/bin/sh\nexec unshare --uts sh -c 'hostname jane-desk && exec "$0" "$@"' "$CHORDOVA_REAL" "$@"\n`);
  chmodSync(join(root, "launch.sh"), 0o755);
  pulse = await PulseServer.start();
  pulse.addSink("jane_headphones", HEADPHONES, 48000);
  pulse.pactl("set-default-sink", "jane_headphones");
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

function clearCaptured() {
  for (const f of readdirSync(captured)) rmSync(join(captured, f));
}

function answers(list) {
  writeFileSync(join(captured, "answers.json"), JSON.stringify(list));
}

/** Every kept request: its line, head and body bytes. */
function requests() {
  return readdirSync(captured)
    .filter((f) => f.startsWith("request-"))
    .sort()
    .map((f) => {
      const raw = readFileSync(join(captured, f));
      const end = raw.indexOf("\r\n\r\n");
      const head = raw.subarray(0, end).toString("utf8");
      return { line: head.split("\r\n")[0], head, body: raw.subarray(end + 4), raw };
    });
}

const slot = (extra = "") => JSON.stringify({ url: `https://127.0.0.1:{port}/storage/put`, fields: { a: "1", b: 2 }, key: "uploads/k1", ...(extra ? { extra } : {}) });

async function openPage(program) {
  const { page, problems } = await openWatchedPage(browser);
  await page.goto(program.address);
  return { page, problems };
}

async function crashed(program) {
  program.child.kill("SIGSEGV");
  await program.ended;
}

test("declined consent: welcome, then the crash notice; the crash goes with no description", async () => {
  const program = janesProgram("crash");
  program.askConsent = true;
  await program.start();
  let { page } = await openPage(program);
  await page.getByRole("dialog", { name: "Welcome to Chordova" }).waitFor(WAIT);
  await page.close();
  await crashed(program);

  await program.start();
  ({ page } = await openPage(program));
  const welcome = page.getByRole("dialog", { name: "Welcome to Chordova" });
  await welcome.waitFor(WAIT);
  assert.equal(await page.getByRole("alertdialog", { name: "Chordova quit unexpectedly" }).count(), 0, "the notice waits for the question");
  await welcome.getByRole("button", { name: "Let\u2019s Rock" }).waitFor(WAIT);
  if (process.env.CHORDOVA_E2E_SHOTS) await page.screenshot({ path: join(process.env.CHORDOVA_E2E_SHOTS, "report-welcome.png") });
  await welcome.getByRole("button", { name: "Decline" }).click();
  const notice = page.getByRole("alertdialog", { name: "Chordova quit unexpectedly" });
  await notice.waitFor(WAIT);
  await notice.getByRole("button", { name: "Send Report\u2026" }).click();
  const sheet = page.getByRole("dialog", { name: "Report a Crash" });
  await sheet.waitFor(WAIT);
  await sheet.getByText("The crash report goes along.").waitFor(WAIT);
  await sheet.getByText("your PC's model, Linux, displays and audio devices.", { exact: false }).waitFor(WAIT);
  await sheet.getByRole("button", { name: "Show" }).click();
  const preview = sheet.locator(".report-preview");
  await until("the preview", async () => (await preview.textContent()).includes('"macos"'));
  assert.match(await preview.textContent(), /SIGSEGV/);
  // With the preview open on a 900 px high window, Send and Cancel stay inside the sheet.
  await page.setViewportSize({ width: 1280, height: 900 });
  await until("the sheet at 900 px", async () => {
    const box = await sheet.boundingBox();
    const buttons = await Promise.all(["Send", "Cancel"].map((name) => sheet.getByRole("button", { name, exact: true }).boundingBox()));
    return box.y >= 0 && box.y + box.height <= 900 && buttons.every((b) => b.y >= box.y && b.y + b.height <= box.y + box.height);
  });
  if (process.env.CHORDOVA_E2E_SHOTS) await page.screenshot({ path: join(process.env.CHORDOVA_E2E_SHOTS, "report-crash-sheet.png") });

  clearCaptured();
  await sheet.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByText("Report sent - thank you").waitFor(WAIT);
  const sent = requests();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].line, "POST /reports HTTP/1.1");
  const report = JSON.parse(sent[0].body.toString("utf8"));
  assert.equal(report.description, "");
  assert.match(report.crash.macos.exception, /SIGSEGV/);
  assert.equal(await answerOf(page, "crash_pending"), null);
  await page.close();
  await program.stop();
});

test("a tab goes as slot, file and report; the sheet reads each refusal; no personal word leaves", async () => {
  const program = janesProgram("attach");
  // A panic of the last run, naming the player.
  const logFolder = join(program.home, ".local/state/com.kelvory.chordova.desktop");
  mkdirSync(logFolder, { recursive: true });
  writeFileSync(join(logFolder, "panic.json"), JSON.stringify({ time: "2026-12-19T10:00:00Z", version: "0.9.0", thread: "main", message: `Jane Q Doe's tab at ${program.home}/tabs/x.gp5`, location: "mixer:12:3" }));
  const source = join(program.home, "incoming");
  mkdirSync(source, { recursive: true });
  copyFileSync(join(testdata, "guitarpro/guitarpro5/bends.gp5"), join(source, UBERDRIVE));
  copyFileSync(join(testdata, "guitarpro/guitarpro5/accentuations.gp5"), join(source, "Jane Doe riff.gp5"));
  await program.start();
  const { page, problems } = await openPage(program);
  const notice = page.getByRole("alertdialog", { name: "Chordova quit unexpectedly" });
  await notice.waitFor(WAIT);
  const tab = await answerOf(page, "library_import_tab", { path: join(source, UBERDRIVE), title: "Jane\u2019s riff", artist: "Jane Q Doe", folderId: null });
  const second = await answerOf(page, "library_import_tab", { path: join(source, "Jane Doe riff.gp5"), title: "Riff", artist: "", folderId: null });
  await page.evaluate(() => localStorage.setItem("chordova.reportProof", JSON.stringify({ who: "Jane Q Doe", "janedoe": 1 })));
  const showTab = async (id, title) => {
    await page.evaluate((id) => (location.hash = `#/tabs/${id}`), id);
    await page.waitForFunction((title) => document.body.innerText.includes(title), title, WAIT);
  };
  const fill = async (sheet, label) => {
    await sheet.getByLabel(label).fill(TYPED.description);
    await sheet.getByLabel("E-mail for an answer").fill(TYPED.email);
  };
  // Behind the notice, the tab is opened; the crash sheet then offers it.
  await showTab(tab.id, "Jane\u2019s riff");
  await notice.getByRole("button", { name: "Send Report\u2026" }).click();
  let sheet = page.getByRole("dialog", { name: "Report a Crash" });
  await sheet.waitFor(WAIT);
  await fill(sheet, "What were you doing? (optional)");
  await sheet.getByText("Attach the open tab: Jane\u2019s riff").waitFor(WAIT);

  // Each stage's refusal as the sheet shows it; the form stays for Try Again.
  const cases = [
    { answers: [[413, ""]], text: "The tab is too large to attach (over 50 MB). Untick it to send the report without it.", requests: 1 },
    { answers: [[429, '{"error":"slow"}']], text: "Too many reports today. Please try again tomorrow.", requests: 1 },
    { answers: [[400, '{"error":"No files from this installation."}']], text: "No files from this installation.", requests: 1 },
    { answers: [[201, slot()], [403, ""]], text: "Chordova could not reach its server. Check your connection and try again.", requests: 2 },
    { answers: [[201, slot()], [204, ""], [413, ""]], text: "The report is too large to send.", requests: 3 },
  ];
  for (const c of cases) {
    clearCaptured();
    answers(c.answers);
    await sheet.getByRole("button", { name: /^(Send|Try Again)$/ }).click();
    await sheet.getByRole("alert").filter({ hasText: c.text }).waitFor(WAIT);
    assert.equal(requests().length, c.requests, c.text);
  }
  clearCaptured();
  answers([[201, slot("x")], [204, ""], [201, "{}"]]);
  await sheet.getByRole("button", { name: "Try Again" }).click();
  await page.getByText("Report sent - thank you").waitFor(WAIT);
  const [slotRequest, upload, posted] = requests();
  const bytes = readFileSync(join(source, UBERDRIVE));
  assert.equal(slotRequest.line, "POST /reports/uploads HTTP/1.1");
  assert.deepEqual(JSON.parse(slotRequest.body.toString("utf8")), { installation: JSON.parse(posted.body).installation, name: UBERDRIVE, bytes: bytes.length });
  assert.equal(upload.line, "POST /storage/put HTTP/1.1");
  const boundary = /boundary=(chordova-[0-9a-f]{32})/.exec(upload.head)[1];
  const expected = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n--${boundary}\r\nContent-Disposition: form-data; name="b"\r\n\r\n\r\n` +
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="_berdrive__live__take_2.gp5"\r\nContent-Type: application/octet-stream\r\n\r\n`),
    bytes,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  assert.ok(upload.body.equals(expected), "the multipart body, byte for byte");
  const report = JSON.parse(posted.body.toString("utf8"));
  assert.deepEqual(report.file, { key: "uploads/k1", name: UBERDRIVE, bytes: bytes.length });
  assert.equal(report.description, TYPED.description);
  assert.equal(report.email, TYPED.email);
  assert.equal(report.open.kind, "tab");
  assert.equal(report.open.name, "\u2026\u2019s riff");
  assert.match(report.app.audio, /^\u2026\u2019s Headphones \u00b7 48000 Hz/);

  assert.equal(report.crash.panic.message, "\u2026 Q \u2026's tab at ~/tabs/x.gp5");
  assert.equal(await answerOf(page, "crash_pending"), null);
  let all = requests().map((r) => r.raw);

  // A file whose name holds the player's name leaves without it.
  await page.getByText("Report sent - thank you").waitFor({ state: "detached", timeout: 20000 });
  await showTab(second.id, "Riff");
  await page.getByRole("button", { name: "Report a Problem" }).click();
  sheet = page.getByRole("dialog", { name: "Report a Problem" });
  await sheet.waitFor(WAIT);
  await fill(sheet, "What happened?");
  await sheet.getByText("Attach the open tab: Riff").waitFor(WAIT);
  clearCaptured();
  answers([[201, slot()], [204, ""], [201, "{}"]]);
  await sheet.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByText("Report sent - thank you").waitFor(WAIT);
  const renamed = requests();
  assert.equal(JSON.parse(renamed[0].body.toString("utf8")).name, "\u2026 \u2026 riff.gp5");
  all = [...all, ...renamed.map((r) => r.raw)];

  // A tab that is gone: its refusal, and nothing sent.
  clearCaptured();
  const gone = await invokeOn(page, "report_send", {
    request: { description: "d", email: "", language: "en", route: "", storage: {}, open: null, file: { kind: "tab", id: "gone" }, crash: false },
  });
  assert.deepEqual(gone, { ok: false, value: { kind: "refused", reason: "The attached file could not be found: library file: entity not found" } });
  assert.equal(requests().length, 0);

  const text = Buffer.concat(all).toString("utf8").replaceAll(TYPED.description, "").replaceAll(TYPED.email, "");
  for (const word of [...PRIVATE, program.home]) assert.equal(text.includes(word), false, `a request holds ${word}`);
  assert.deepEqual(problems, []);
  await page.close();
  await program.stop();
});

test("with consent, an uncaught error and a rejection are sent once each", async () => {
  const program = janesProgram("errors");
  await program.start();
  const { page } = await openPage(program);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);
  await answerOf(page, "sharing_answer", { errorReports: true });
  // Every script of the build recorded its chunk id beside its own address.
  const chunks = await page.evaluate(() => globalThis.__chordovaChunks);
  assert.ok(chunks.length > 0);
  for (const [id, address] of chunks) {
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/assets\/[^\s]+\.js$/);
  }
  clearCaptured();
  const events = () => requests().filter((r) => r.line.startsWith("POST /i/v0/e/")).map((r) => JSON.parse(r.body.toString("utf8")));
  await page.evaluate(() => {
    for (let i = 0; i < 2; i++) setTimeout(() => { throw new TypeError("proof error"); });
    for (let i = 0; i < 2; i++) Promise.reject(new RangeError("proof rejection"));
  });
  await until("two events", () => events().length >= 2);
  // A later, different error arrives after anything the repeats would have sent.
  await page.evaluate(() => setTimeout(() => { throw new Error("the last proof"); }));
  await until("the third event", () => events().some((e) => e.properties.$exception_list[0].value === "the last proof"));
  const sent = events().map((e) => [e.properties.$exception_list[0].type, e.properties.$exception_list[0].mechanism.type]).sort();
  assert.deepEqual(sent, [["Error", "onerror"], ["RangeError", "onunhandledrejection"], ["TypeError", "onerror"]]);
  await page.close();
  await program.stop();
});

test("with consent, the last run's crash and panic go by themselves; 429 keeps a report, 400 drops it", async () => {
  const program = janesProgram("handover");
  mkdirSync(program.dataFolder, { recursive: true });
  writeFileSync(join(program.dataFolder, "sharing.json"), JSON.stringify({ asked: true, errorReports: true, usageStatistics: false, id: "0123456789abcdef0123456789abcdef" }));
  const waiting = join(program.dataFolder, "error-reports-waiting");
  const waitingFiles = () => (existsSync(waiting) ? readdirSync(waiting) : []);
  const events = () => requests().filter((r) => r.line.startsWith("POST /i/v0/e/")).map((r) => JSON.parse(r.body.toString("utf8")));
  await program.start();
  await (await openPage(program)).page.close();
  await crashed(program);
  clearCaptured();
  await program.start();
  await until("the crash event", () => events().length === 1);
  const crash = events()[0].properties;
  assert.equal(crash.kind, "crash");
  const frames = crash.$exception_list[0].stacktrace.frames;
  assert.ok(frames.length > 0 && crash.$debug_images.length > 0);
  assert.equal(crash.$debug_images[0].type, "elf");
  await until("the folder emptied", () => waitingFiles().length === 0);
  await program.stop();

  // A panic of the run before, refused once for now (429), then for good (400).
  const logFolder = join(program.home, ".local/state/com.kelvory.chordova.desktop");
  const panic = () => writeFileSync(join(logFolder, "panic.json"), JSON.stringify({ time: "2026-12-19T10:00:00Z", version: "0.9.0", thread: "main", message: "index 7 out of range for length 3", location: "mixer:120:17" }));
  panic();
  clearCaptured();
  answers([[429, ""]]);
  await program.start();
  await until("the panic event", () => events().length === 1);
  assert.equal(events()[0].properties.kind, "panic");
  assert.equal(events()[0].properties.$exception_fingerprint, "panic:mixer:index # out of range for length #");
  await program.stop();
  assert.equal(waitingFiles().length, 1, "429 keeps it for the next start");
  clearCaptured();
  answers([[400, ""]]);
  await program.start();
  await until("the panic sent again", () => events().length === 1);
  await until("the refused report deleted", () => waitingFiles().length === 0);
  await program.stop();
});
