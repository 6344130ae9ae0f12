// The Marketplace screen on the real program against a loopback HTTPS
// catalogue made at test time from real Guitar Pro files: browsing as a new
// player would, a preview heard on the sink's monitor, adding a pack and
// adding back what was deleted, the offline panel and a too-new catalogue.
// Only the `features` call is routed, to ["marketplace"].
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/store.e2e.mjs
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Recording } from "./pulse.mjs";
import { answerOf, openWatchedPage, until } from "./program.mjs";
import { awakeSink, startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const source = resolve(import.meta.dirname, "../..");
const RATE = 48000;
const WAIT = { timeout: 60000 };

let folder, root, server, port, rig, pulse, program, context, page, problems;

const shot = async (name) => shots && page.screenshot({ path: join(shots, `store-${name}.png`) });

async function startServer(at = 0) {
  server = spawn("python3", [join(source, "testing/marketplace_server.py"), join(folder, "server.pem"), join(folder, "server.key"), root, String(at)],
    { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((done) => createInterface({ input: server.stdout }).once("line", done));
  return Number(line);
}

async function stopServer() {
  const ended = new Promise((done) => server.once("exit", done));
  server.kill("SIGTERM");
  await ended;
}

function makeCertificates() {
  writeFileSync(join(folder, "san.ext"), "subjectAltName=IP:127.0.0.1\n");
  const run = (...args) => execFileSync("openssl", args, { cwd: folder, stdio: "ignore" });
  run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=Chordova Store Test CA");
  run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "1",
    "-extfile", "san.ext");
}

const ok = (command, args) => answerOf(page, command, args);

async function openPage(withStore) {
  ({ page, problems } = await openWatchedPage(context));
  if (withStore)
    await page.route("**/ipc/features", (route) => route.fulfill({ status: 200, contentType: "application/json", body: '["marketplace"]' }));
  await page.goto(program.address);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, WAIT);
}

const centre = () => page.locator(".market-centre");
const side = () => page.locator(".market-side");
/** The pack page's badge: landed or not, and the animation it runs. */
const badgeMotion = () => centre().locator(".pack-aside .in-library")
  .evaluate((el) => ({ landed: el.classList.contains("landed"), animation: getComputedStyle(el).animationName }));
const tileTitles = () => centre().locator(".market-results .tile-title").allInnerTexts();

before(async () => {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  if (shots) mkdirSync(shots, { recursive: true });
  folder = mkdtempSync(join(tmpdir(), "chordova-store-e2e-"));
  root = join(folder, "catalogue");
  makeCertificates();
  execFileSync("python3", [join(source, "testing/make_catalogue.py"), root, join(testdata, "guitarpro")]);
  port = await startServer();
  writeFileSync(join(folder, "servers.json"), JSON.stringify({ marketplace: `https://127.0.0.1:${port}` }));
  rig = await startRig(executable, {
    sound: awakeSink(RATE),
    env: { CHORDOVA_TEST_SERVERS: join(folder, "servers.json"), SSL_CERT_FILE: join(folder, "ca.pem") },
    context: { viewport: { width: 1280, height: 860 } },
    page: false,
  });
  ({ pulse, program, context } = rig);
});

after(async () => {
  await rig?.stop();
  if (server?.exitCode === null) await stopServer();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("without the feature there is no store, #/store shows Today, and the commands still answer", async () => {
  await openPage(false);
  await page.evaluate(() => (location.hash = "#/store"));
  await page.getByRole("heading", { level: 1, name: "Today" }).waitFor(WAIT);
  assert.equal(await page.getByText("Browse Marketplace").count(), 0);
  const catalogue = await ok("marketplace_catalogue");
  assert.deepEqual(catalogue.packs.map((p) => p.id), ["warm-ups", "cafe-blues", "tomorrow"]);
  assert.deepEqual(await ok("marketplace_packs_in_library"), []);
  await page.close();
});

test("browsing: search, chips, sorts and hiding", async () => {
  await openPage(true);
  await page.getByRole("link", { name: /Browse Marketplace/ }).click();
  await centre().getByRole("heading", { name: "Warm-ups" }).waitFor(WAIT);
  await centre().getByRole("heading", { name: "New This Month" }).waitFor(WAIT);
  await shot("start");

  await side().getByRole("searchbox").fill("cafe");
  await until("search results", async () => (await tileTitles()).join() === "Café Blues");
  await side().getByRole("searchbox").fill("");
  await centre().locator(".market-hero").waitFor(WAIT);

  await side().getByRole("button", { name: "Rock", exact: true }).click();
  await until("the Rock packs", async () => (await tileTitles()).join() === "Warm-ups,Café Blues");
  await centre().getByRole("button", { name: "Remove Rock" }).waitFor(WAIT);
  await centre().getByRole("button", { name: "Sort: Featured" }).click();
  await page.getByRole("menuitemradio", { name: "A–Z" }).click();
  await until("A–Z", async () => (await tileTitles()).join() === "Café Blues,Warm-ups");
  await centre().getByRole("button", { name: "Sort: A–Z" }).click();
  await page.getByRole("menuitemradio", { name: "New" }).click();
  await until("newest first", async () => (await tileTitles()).join() === "Café Blues,Warm-ups");
  await centre().getByRole("button", { name: "Remove Rock" }).click();
  await until("all packs", async () => (await tileTitles()).length === 3);
  await shot("results");

  await side().getByRole("button", { name: /^Routines/ }).click();
  await centre().getByText("Plans of exercises, timed for you.").waitFor(WAIT);
  await side().getByRole("switch", { name: "Hide what’s in my library" }).check();
  await side().getByRole("button", { name: /^All Items/ }).click();
  await until("nothing hidden yet", async () => (await tileTitles()).length === 3);
  await side().getByRole("switch", { name: "Hide what’s in my library" }).uncheck();
  assert.deepEqual(problems, []);
});

test("a preview of line 2 is heard; adding puts the pack in its own folder", async () => {
  await until("the General MIDI bank", () => program.logText().includes("General-MIDI bank loaded"), 90000);
  await side().getByRole("button", { name: "Discover" }).click();
  await centre().getByRole("button", { name: "View" }).first().click();
  await centre().getByRole("heading", { name: "What’s inside" }).waitFor(WAIT);
  await centre().getByText("every day").waitFor(WAIT);

  const recording = new Recording(pulse, "out", RATE);
  await until("the recording", () => recording.bytes > 0);
  const from = recording.bytes;
  // What the engine is given, watched (not routed): line 2 plays bar 2 of its file alone, at its target.
  const loads = [];
  const watchLoads = (request) => {
    if (request.url().endsWith("/ipc/engine_load")) loads.push(JSON.parse(request.postData()).piece);
  };
  page.on("request", watchLoads);
  await centre().getByRole("button", { name: "Play Hammer-ons" }).click();
  await centre().getByRole("button", { name: "Stop Hammer-ons" }).waitFor(WAIT);
  await until("the preview heard", () => recording.samples(from).some((s) => Math.abs(s) > 0.01), 30000);
  recording.stop();
  page.off("request", watchLoads);
  assert.equal(loads.length, 1);
  assert.deepEqual({ endTick: loads[0].endTick, tempos: loads[0].tempos, passes: loads[0].passes },
    { endTick: 3840, tempos: [[0, 100]], passes: [0] });
  // The bar's end stops the preview by itself.
  await centre().getByRole("button", { name: "Play Hammer-ons" }).waitFor(WAIT);

  await centre().getByRole("button", { name: "Add to Library" }).click();
  await page.locator("[aria-live=polite]", { hasText: "“Warm-ups” is in your library." }).waitFor(WAIT);
  await centre().locator(".pack-aside .in-library").waitFor(WAIT);
  assert.deepEqual(await badgeMotion(), { landed: true, animation: "market-flash" });
  await centre().locator(".pack-aside .in-library")
    .evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
  await shot("added");

  await centre().getByRole("button", { name: "Open in Exercises" }).click();
  await until("the Exercises screen", () => page.evaluate(() => location.hash.startsWith("#/exercises/")));
  const id = await page.evaluate(() => location.hash.split("/")[2]);
  const { exercises, folders } = await ok("library_exercises");
  const opened = exercises.find((e) => e.id === id);
  assert.equal(opened.name, "Notes");
  assert.equal(exercises.length, 3);
  assert.ok(exercises.every((e) => e.folderId === opened.folderId && e.folderId !== null));
  assert.equal(folders.find((f) => f.id === opened.folderId)?.name, "Warm-ups");
});

test("one deleted, adding again adds only it, at its place", async () => {
  const hammer = (await ok("library_exercises")).exercises.find((e) => e.name === "Hammer-ons");
  await ok("library_delete_exercise", { id: hammer.id });
  await page.evaluate(() => (location.hash = "#/store"));
  await centre().locator(".pack-aside").getByText("2 of 3 in Library").waitFor(WAIT);
  await page.emulateMedia({ reducedMotion: "reduce" });
  await centre().getByRole("button", { name: "Add 1 Missing" }).click();
  await centre().locator(".pack-aside .in-library").waitFor(WAIT);
  assert.deepEqual(await badgeMotion(), { landed: true, animation: "none" });
  await page.emulateMedia({ reducedMotion: null });
  const { exercises: after } = await ok("library_exercises");
  assert.equal(after.length, 3);
  const back = after.find((e) => e.name === "Hammer-ons");
  assert.equal(back.pack.place, 2);
  assert.equal(back.folderId, after.find((e) => e.name === "Notes").folderId);
  assert.deepEqual(problems, []);
});

test("the service stopped shows the offline panel until it is back", async () => {
  await stopServer();
  try {
    await side().getByRole("button", { name: /^All Items/ }).click();
    await centre().getByRole("button", { name: "Café Blues", exact: true }).click();
    const panel = page.getByRole("alert");
    await panel.getByText("No internet connection", { exact: true }).waitFor(WAIT);
    await panel.getByText("Check your connection and try again.", { exact: true }).waitFor(WAIT);
    await page.locator("[aria-live=polite]", { hasText: "No internet connection. Check your connection and try again." }).waitFor(WAIT);
    await shot("offline");
  } finally {
    await startServer(port);
  }
  await page.getByRole("alert").getByRole("button", { name: "Try Again" }).click();
  await centre().getByRole("heading", { name: "What’s inside" }).waitFor(WAIT);
  assert.equal(await page.getByRole("alert").count(), 0);
});

test("a catalogue of format 2 needs a newer Chordova", async () => {
  const catalogue = join(root, "catalogue.json");
  const kept = readFileSync(catalogue);
  writeFileSync(catalogue, JSON.stringify({ format: 2 }));
  try {
    await page.close();
    await openPage(true);
    await page.getByRole("link", { name: /Browse Marketplace/ }).click();
    await page.getByText("The marketplace needs a newer version of Chordova.").waitFor(WAIT);
    await shot("newer");
  } finally {
    writeFileSync(catalogue, kept);
  }
});
