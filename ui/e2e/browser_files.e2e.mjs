// Files from the browser into `chordova --headless` with no open panel of its
// own: the page's file picker and a drop send the files to the host, which
// keeps them under their own names in a private folder, and the usual imports
// take them from there; refused uploads leave nothing; a later headless launch
// hands its file to the page that runs.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> node --test e2e/browser_files.e2e.mjs
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { answerOf, until } from "./program.mjs";
import { startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const WAIT = { timeout: 30000 };
const gp = (folder, name) => join(testdata, "guitarpro", folder, name);
// The host's body limit: one byte more is refused.
const BODY_LIMIT = 64 * 1024 * 1024;

let rig, program, page, problems, picks;

const sql = (query) =>
  execFileSync("sqlite3", ["-readonly", "-cmd", ".timeout 10000", join(program.dataFolder, "library.sqlite"), query], { encoding: "utf8" }).trim();
const uploads = () => join(program.dataFolder, ".uploads");

/** Every file under `folder` (which may be absent), by path. */
function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true })
    .map((name) => join(folder, name))
    .filter((path) => statSync(path).isFile());
}

/** A copy of a test score under the player's own name. */
function pick(name, source = gp("guitarpro5", "canon.gp5")) {
  const path = join(picks, name);
  copyFileSync(source, path);
  return path;
}

/** Clicks `button` and answers the file chooser the page opens. */
async function chooserFrom(button) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser", WAIT), button.click()]);
  return chooser;
}

/** POST /upload from the page, with the page's token or without; {status, answer}. */
function uploadFromPage(query, text, withToken = true) {
  return page.evaluate(
    async ([query, text, withToken]) => {
      const token = sessionStorage.getItem("chordova.token");
      const headers = withToken ? { Authorization: `Bearer ${token}` } : {};
      const response = await fetch(`/upload?${query}`, { method: "POST", headers, body: text });
      return { status: response.status, answer: await response.json() };
    },
    [query, text, withToken],
  );
}

before(async () => {
  rig = await startRig(executable, {
    prepare(program) {
      picks = join(program.home, "picks");
      mkdirSync(picks);
    },
  });
  ({ program, page, problems } = rig);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, WAIT);
});

after(async () => {
  await rig?.stop();
});

test("Import tabs… picks in the browser, imports under the file's own name and opens it", async () => {
  await page.evaluate(() => (location.hash = "#/tabs"));
  const chooser = await chooserFrom(page.getByRole("button", { name: "Import tabs…" }));
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles([pick("Canon in D.gp5"), pick("Strings & Things.gp5", gp("guitarpro5", "strings.gp5"))]);
  const last = await until("the second tab", () => sql("SELECT id FROM tabs WHERE file_name = 'Strings & Things.gp5'"));
  await page.waitForFunction((id) => location.hash === `#/tabs/${id}`, last, WAIT);
  assert.equal(sql("SELECT file_name FROM tabs ORDER BY rowid").split("\n").join(","), "Canon in D.gp5,Strings & Things.gp5");
  // The library holds its own copies; the sent files wait in the run's private folder.
  const sent = filesUnder(uploads());
  assert.deepEqual(sent.map((path) => path.split("/").pop()).sort(), ["Canon in D.gp5", "Strings & Things.gp5"]);
  for (const path of sent) {
    assert.ok(path.startsWith(join(uploads(), `run-${program.pid}`, "/")), path);
    assert.equal(statSync(join(path, "..")).mode & 0o777, 0o700);
  }
  assert.deepEqual(readFileSync(join(program.dataFolder, "Tabs", "Canon in D.gp5")), readFileSync(gp("guitarpro5", "canon.gp5")));
  assert.deepEqual(problems, []);
});

test("Ctrl+O opens the page's picker for tabs, as the window's menu does", async () => {
  await page.evaluate(() => (location.hash = "#/tabs"));
  await page.locator(".library-column").first().waitFor(WAIT);
  await page.evaluate(() => document.activeElement?.blur());
  const [chooser] = await Promise.all([page.waitForEvent("filechooser", WAIT), page.keyboard.press("Control+o")]);
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles([]);
  assert.deepEqual(problems, []);
});

test("files dragged over the Tabs screen show the overlay; dropped, they are sent and imported", async () => {
  await page.evaluate(() => (location.hash = "#/tabs"));
  await page.locator(".library-column").first().waitFor(WAIT);
  const bytes = [...readFileSync(gp("guitarpro5", "repeat-close.gp5"))];
  const drag = (types, bytes) =>
    page.evaluate(
      ([types, bytes]) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], "Dropped Song.gp5"));
        const at = { bubbles: true, cancelable: true, dataTransfer: transfer, clientX: 300, clientY: 300 };
        for (const type of types) document.body.dispatchEvent(new DragEvent(type, at));
      },
      [types, bytes],
    );
  const overlay = page.getByText("Drop to import tabs");
  await drag(["dragenter", "dragover"], bytes);
  await overlay.waitFor(WAIT);
  await drag(["dragleave"], bytes);
  await overlay.waitFor({ state: "detached", ...WAIT });
  await drag(["dragenter", "dragover", "drop"], bytes);
  await overlay.waitFor({ state: "detached", ...WAIT });
  const id = await until("the dropped tab", () => sql("SELECT id FROM tabs WHERE file_name = 'Dropped Song.gp5'"));
  await page.waitForFunction((id) => location.hash === `#/tabs/${id}`, id, WAIT);
  assert.deepEqual(problems, []);
});

test("the exercise editor's Choose File… picks one file; one over the host's limit is refused and leaves nothing", async () => {
  await page.evaluate(() => (location.hash = "#/exercises"));
  await page.locator(".kind-tile", { hasText: "Tab" }).click();
  const editor = page.getByRole("dialog", { name: "New Exercise" });
  await editor.waitFor(WAIT);

  const before = filesUnder(uploads());
  const huge = join(picks, "Huge.gp5");
  writeFileSync(huge, "");
  truncateSync(huge, BODY_LIMIT + 1);
  const tooBig = await chooserFrom(editor.getByRole("button", { name: "Choose File…" }));
  await tooBig.setFiles(huge);
  await editor.getByText("“Huge.gp5” the request body is too large").waitFor(WAIT);
  assert.deepEqual(filesUnder(uploads()), before);

  const chooser = await chooserFrom(editor.getByRole("button", { name: "Choose File…" }));
  assert.equal(chooser.isMultiple(), false);
  await chooser.setFiles(pick("Endings.gp5", gp("guitarpro5", "repeat-close-alternate-endings.gp5")));
  await editor.getByText("Endings.gp5").waitFor(WAIT);
  await editor.getByRole("button", { name: "Create" }).click();
  await editor.waitFor({ state: "detached", ...WAIT });
  const made = (await answerOf(page, "library_exercises", {})).exercises[0];
  assert.equal(made.content.type, "tab");
  assert.equal(made.targetBpm, 120);
  // The page noted the refused request on its console; nothing else went wrong.
  assert.deepEqual(problems.filter((p) => !/status of 413/.test(p)), []);
});

test("an upload without the token is refused; a name or folder that climbs cannot leave the private folder", async () => {
  const before = filesUnder(uploads());
  assert.deepEqual(await uploadFromPage("name=Song.gp5", "x", false), { status: 401, answer: "missing or wrong token" });
  assert.deepEqual(await uploadFromPage("folder=..%2F..", "x"), {
    status: 400,
    answer: "an upload's folder must be a relative path of plain names",
  });
  assert.deepEqual(await uploadFromPage("name=..", "x"), { status: 400, answer: "an upload needs a plain file name" });
  assert.deepEqual(filesUnder(uploads()), before);

  const climbed = await uploadFromPage("name=..%2F..%2F..%2F..%2Fescaped.gp5", "kept inside");
  assert.equal(climbed.status, 200);
  assert.equal(climbed.answer.path, join(uploads(), `run-${program.pid}`, climbed.answer.batch, "escaped.gp5"));
  assert.equal(readFileSync(climbed.answer.path, "utf8"), "kept inside");
  assert.deepEqual(
    filesUnder(program.home).filter((path) => path.endsWith("escaped.gp5")),
    [climbed.answer.path],
  );
});

test("a later chordova --headless FILE hands the file to the running page, which offers to open it", async () => {
  await page.evaluate(() => (location.hash = "#/tabs"));
  const song = pick("Handed Over.gp5", gp("guitarpro5", "strings.gp5"));
  const later = await program.launchAgain(["--listen", "127.0.0.1:0", song]);
  assert.equal(later.code, 0, later.printed);
  assert.doesNotMatch(later.printed, /#token=/);
  const offer = page.getByRole("dialog", { name: "Handed Over.gp5" });
  await offer.getByText("How should Chordova open it?").waitFor(WAIT);
  await offer.getByRole("button", { name: /Open as Tab/ }).click();
  const id = await until("the handed-over tab", () => sql("SELECT id FROM tabs WHERE file_name = 'Handed Over.gp5'"));
  await page.waitForFunction((id) => location.hash === `#/tabs/${id}`, id, WAIT);
});
