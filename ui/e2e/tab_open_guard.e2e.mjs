// Damaged tabs opened in the real program (`chordova --headless`): a Guitar Pro
// 6 container whose entry points back at an earlier sector (its importer would
// rescan it for ever) and a Guitar Pro 4 file that exhausts memory once read.
// While each opens the page keeps answering; each ends in the corrupted-file
// text, logged once, with no error reaching the page; a sound tab still opens.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/tab_open_guard.e2e.mjs
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { answerOf, until } from "./program.mjs";
import { PulseServer } from "./pulse.mjs";
import { startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 30000 };
const REFUSED = "The tab file is corrupted or in an unsupported format.";

let rig, program, page, problems;

/** An uncompressed container whose one entry, in sector 2, points at sector 1 before it. */
function loopingContainer() {
  const sector = 4096;
  const data = Buffer.alloc(4 * sector);
  data.writeInt32LE(2, 2 * sector);
  data.write("score.gpif", 2 * sector + 4, "latin1");
  data.writeInt32LE(sector, 2 * sector + 140);
  data.writeInt32LE(1, 2 * sector + 148);
  return Buffer.concat([Buffer.from("BCFS"), data]);
}

/** bends.gp4 with eleven bytes put in among its notes: it reads, and then its piece grows past gigabytes. */
function growingTab() {
  const bytes = readFileSync(join(testdata, "guitarpro", "guitarpro4", "bends.gp4"));
  const put = Buffer.from([231, 241, 111, 228, 252, 236, 44, 119, 50, 22, 163]);
  return Buffer.concat([bytes.subarray(0, 1039), put, bytes.subarray(1039)]);
}

const shot = async (name) => shots && page.screenshot({ path: join(shots, `tab-guard-${name}.png`) });
const notReadLines = () => program.logText().split("\n").filter((line) => line.includes("tab not read"));

/** Imports `bytes` as a tab and opens it; answers its id. */
async function openDamaged(name, bytes) {
  const path = join(program.home, name);
  writeFileSync(path, bytes);
  const tab = await answerOf(page, "library_import_tab", { path, title: name, artist: "", folderId: null });
  await page.evaluate((id) => (location.hash = `#/tabs/${id}`), tab.id);
  return tab.id;
}

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  // A sound server with no sink.
  rig = await startRig(executable, { sound: () => PulseServer.start() });
  ({ program, page, problems } = rig);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, WAIT);
});

after(async () => {
  await rig?.stop();
});

for (const [what, name, bytes] of [
  ["a container that would be rescanned for ever", "looping.gpx", loopingContainer],
  ["a tab whose piece would exhaust memory", "growing.gp4", growingTab],
]) {
  test(`${what} leaves the page answering and shows the corrupted-file text`, async () => {
    const logged = notReadLines().length;
    await openDamaged(name, bytes());
    // The page runs script while the tab opens: a page stuck in the importer never answers this.
    const answered = await Promise.race([
      page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(true)))),
      new Promise((_, fail) => setTimeout(() => fail(new Error("the page stopped answering")), WAIT.timeout)),
    ]);
    assert.equal(answered, true);
    await page.getByText(REFUSED).waitFor(WAIT);
    await page.getByRole("heading", { name: "Could Not Load Tab" }).waitFor(WAIT);
    await shot(name);
    await until("the refusal logged", () => notReadLines().length > logged);
    assert.equal(notReadLines().length, logged + 1, notReadLines().join("\n"));
    assert.deepEqual(problems, []);
  });
}

test("a sound tab still opens and draws after the refusals", async () => {
  const path = join(testdata, "guitarpro", "guitarpro5", "serenade.gp5");
  const tab = await answerOf(page, "library_import_tab", { path, title: "Serenade", artist: "", folderId: null });
  await page.evaluate((id) => (location.hash = `#/tabs/${id}`), tab.id);
  await page.locator("svg.line-view-line").first().waitFor(WAIT).catch(async (error) => {
    throw new Error(`${error.message}\n${notReadLines().join("\n")}\n${problems.join("\n")}`);
  });
  assert.equal(await page.getByText(REFUSED).count(), 0);
  assert.deepEqual(problems, []);
});
