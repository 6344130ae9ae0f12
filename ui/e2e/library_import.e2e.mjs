// Importing into the library from the chooser and from the file manager,
// against `chordova --headless` on a real library.sqlite: a folder's files
// land in one library folder, last first, with a refusal for the broken one;
// 501 are refused and 500 import; files named on the command line
// bring up the chooser, and "Open as Exercise" opens one editor per file.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/library_import.e2e.mjs
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Program, answerOf, launchChromium, openWatchedPage, until } from "./program.mjs";
import { PulseServer } from "./pulse.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 30000 };
const gp = (folder, name) => join(testdata, "guitarpro", folder, name);
const small = gp("guitarpro5", "strings.gp5");

let pulse, program, browser, page, problems, folder, files;
const programs = [];


const shot = async (name) => shots && page.screenshot({ path: join(shots, `import-${name}.png`) });
const sql = (query) =>
  execFileSync("sqlite3", ["-readonly", "-cmd", ".timeout 10000", join(program.dataFolder, "library.sqlite"), query], { encoding: "utf8" }).trim();
const report = () => page.getByRole("dialog").filter({ has: page.getByRole("button", { name: "OK" }) });

function manyFiles(name, n) {
  const where = join(program.home, name);
  mkdirSync(where);
  for (let i = 1; i <= n; i += 1) copyFileSync(small, join(where, `song ${i}.gp5`));
  return where;
}

async function start(extra = {}) {
  program = new Program(executable, { PULSE_SERVER: pulse.address });
  programs.push(program);
  const home = program.home;
  program.files = (extra.files ?? []).map((name) => join(home, name));
  for (const name of extra.files ?? []) copyFileSync(gp("guitarpro5", "repeat-close.gp5"), join(home, name));
  folder = join(home, "Lessons");
  mkdirSync(join(folder, "sub"), { recursive: true });
  copyFileSync(gp("guitarpro5", "repeat-close.gp5"), join(folder, "b.gp5"));
  copyFileSync(gp("guitarpro5", "repeat-close-alternate-endings.gp5"), join(folder, "a.gp5"));
  copyFileSync(gp("guitarpro7", "repeat-close.gp"), join(folder, "sub", "c.gp"));
  writeFileSync(join(folder, "notes.txt"), "practise slowly\n");
  writeFileSync(join(folder, "broken.gp5"), "this is not a score");
  if (extra.chooser) {
    const script = join(home, "chooser.json");
    writeFileSync(script, JSON.stringify(extra.chooser()));
    program.extraEnv.CHORDOVA_CHOOSER_SCRIPT = script;
  }
  await program.start();
  ({ page, problems } = await openWatchedPage(browser));
  await page.goto(program.address);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, WAIT);
}

before(async () => {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  if (shots) mkdirSync(shots, { recursive: true });
  pulse = await PulseServer.withDefaultSink("desk", "Desk Speakers", 48000);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const each of programs) await each.remove();
  await pulse?.stop();
});

test("a folder imports into one library folder, last file first, and opens its first file", async () => {
  let big500, big501;
  await start({
    chooser: () => {
      big501 = manyFiles("Big501", 501);
      big500 = manyFiles("Big500", 500);
      return [[folder], [big501], [big500]];
    },
  });
  await page.evaluate(() => (location.hash = "#/tabs"));
  await page.getByRole("button", { name: "Import tabs…" }).click();
  await report().getByRole("heading", { name: "“broken.gp5” isn’t a Guitar Pro file Chordova can read." }).waitFor(WAIT);
  await shot("folder-report");
  assert.equal(sql("SELECT name FROM folders WHERE library = 'tabs'"), "Lessons");
  assert.equal(sql("SELECT file_name FROM tabs ORDER BY rowid").split("\n").join(","), "c.gp,b.gp5,a.gp5");
  assert.equal(sql("SELECT COUNT(DISTINCT folder_id) FROM tabs"), "1");
  const opened = sql("SELECT id FROM tabs WHERE file_name = 'a.gp5'");
  await page.waitForFunction((id) => location.hash === `#/tabs/${id}`, opened, WAIT);
  await report().getByRole("button", { name: "OK" }).click();
  await report().waitFor({ state: "detached", ...WAIT });

  // 501 files: refused whole, nothing made.
  await page.getByRole("button", { name: "Import…" }).first().click();
  const tooMany =
    "“Big501” holds more than 500 Guitar Pro files, too many to import at once. Please import it in smaller parts, such as its subfolders.";
  await report().getByRole("heading", { name: tooMany }).waitFor(WAIT);
  assert.equal(sql("SELECT COUNT(*) FROM tabs"), "3");
  assert.equal(sql("SELECT COUNT(*) FROM folders"), "1");
  await report().getByRole("button", { name: "OK" }).click();

  // 500 files: listed and imported, last first, into their own folder; the first file opens.
  await page.getByRole("button", { name: "Import…" }).first().click();
  await page.locator(".column-status").filter({ hasText: /Importing “Big500”… \d+ of 500/ }).waitFor(WAIT);
  await shot("progress");
  await page.locator(".column-status .spinner").waitFor({ state: "detached", timeout: 120000 });
  const song1 = sql("SELECT id FROM tabs WHERE file_name = 'song 1.gp5'");
  await page.waitForFunction((id) => location.hash === `#/tabs/${id}`, song1, WAIT);
  assert.equal(sql("SELECT COUNT(*) FROM tabs t JOIN folders f ON f.id = t.folder_id WHERE f.name = 'Big500'"), "500");
  assert.equal(sql("SELECT COUNT(*) FROM folders WHERE name = 'Big500'"), "1");
  const order = sql("SELECT file_name FROM tabs ORDER BY rowid").split("\n");
  assert.deepEqual([order.length, order[3], order[4], order.at(-1)], [503, "song 500.gp5", "song 499.gp5", "song 1.gp5"]);
  // The library's own list holds every one, and the column shows them in their folder
  // (opened: beside an open tab it folds for the score once the import is done).
  const listed = await answerOf(page, "library_tabs", {});
  assert.equal(listed.tabs.length, 503);
  const expand = page.getByRole("button", { name: "Expand tabs" });
  if (await expand.count()) await expand.click();
  const big = page.locator(".folder-row").filter({ has: page.locator(".folder-name", { hasText: /^Big500$/ }) });
  await big.locator(".folder-count", { hasText: /^500$/ }).waitFor(WAIT);
  await until("the folder's 500 rows", async () => (await page.locator(".library-column .item-row").count()) >= 500, 30000);
  await shot("imported-500");
  assert.equal(await report().count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
  await program.stop();
});

test("files on the command line bring up the chooser; Open as Exercise opens an editor for each", async () => {
  files = ["one.gp5", "two.gp5", "three.gp5"];
  await start({ files });
  const chooser = page.getByRole("dialog", { name: "3 Guitar Pro files" });
  await chooser.getByText("How should Chordova open it?").waitFor(WAIT);
  await chooser.getByText("Create an exercise from each file").waitFor(WAIT);
  await shot("chooser");
  await chooser.getByRole("button", { name: /Open as Exercise/ }).click();
  await page.getByRole("heading", { level: 1, name: "Exercises", exact: true }).waitFor(WAIT).catch(() => {});
  // One editor after the other; cancelling one moves on to the next.
  for (let i = 0; i < 3; i += 1) {
    const editor = page.getByRole("dialog").filter({ has: page.getByRole("button", { name: "Cancel" }) });
    await editor.waitFor(WAIT);
    await until(`editor ${i + 1} on its file`, async () => (await editor.textContent()).includes(files[i]));
    await editor.getByRole("button", { name: "Cancel" }).click();
    if (i < 2) await until("the next editor", async () => (await editor.textContent())?.includes(files[i + 1]) ?? false);
  }
  await page.getByRole("dialog").waitFor({ state: "detached", ...WAIT });
  assert.equal(sql("SELECT COUNT(*) FROM exercises"), "0");
  assert.deepEqual(problems, []);
});
