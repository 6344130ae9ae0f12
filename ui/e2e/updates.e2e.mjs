// Updates as a new player meets them, against `chordova --headless` in
// Debian's Chromium: a loopback HTTPS update server (CA made for the run)
// offers 1.4.0, a second link of the program signed with a key made for the
// run; the prompt restarts into it on the same port, 1.4.0 shows its release
// notes once, and the old program, started again, hands over.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_E2E_NEXT=<chordova_next>
//   CHORDOVA_E2E_SIGNER=<chordova_sign_package> node --test e2e/updates.e2e.mjs
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createServer } from "node:net";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Program, answerOf, launchChromium, openWatchedPage, until } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const next = process.env.CHORDOVA_E2E_NEXT;
const signer = process.env.CHORDOVA_E2E_SIGNER;
const shots = process.env.CHORDOVA_E2E_SHOTS;
const NOTES = "# Chordova 1.4.0\n\n- New: Scales screen\n- Better: a wider tempo dial\n- Fixed: the tuner's needle at low E\n- A quicker start\nNew: not a list item\n";

let root, server, browser, servers, ca, homes;

function sh(script) {
  execFileSync("sh", ["-c", script], { stdio: "ignore" });
}

before(async () => {
  assert.ok(executable && next && signer, "the program, its 1.4.0 link and the signer are named");
  root = mkdtempSync(join(tmpdir(), "chordova-e2e-updates-"));
  sh(
    `cd '${root}' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && ` +
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj '/CN=Updates E2E CA' && " +
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && " +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 -extfile san.ext",
  );
  ca = join(root, "ca.pem");
  // The package: 1.4.0 as bin/chordova with the shipped tables and packs (the
  // General MIDI bank, a link outside the tree, stays out).
  const share = join(dirname(dirname(executable)), "share/chordova");
  mkdirSync(join(root, "stage/bin"), { recursive: true });
  mkdirSync(join(root, "stage/share/chordova"), { recursive: true });
  mkdirSync(join(root, "root/notes"), { recursive: true });
  sh(`strip -g -o '${root}/stage/bin/chordova' '${next}'`);
  sh(`cp -rL '${share}/library' '${share}/packs' '${root}/stage/share/chordova/'`);
  sh(`tar -czf '${root}/root/package.tar.gz' -C '${root}/stage' bin share`);
  const signed = JSON.parse(execFileSync(signer, [join(root, "root/package.tar.gz"), "1.4.0"], { encoding: "utf8" }));
  server = spawn("python3", [join(import.meta.dirname, "../../testing/update_server.py"), join(root, "server.pem"), join(root, "server.key"), join(root, "root")], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve) => createInterface({ input: server.stdout }).once("line", resolve));
  const host = `https://127.0.0.1:${port}`;
  writeFileSync(join(root, "root/latest.json"), JSON.stringify({
    version: "1.4.0", notes: "New things", pub_date: "2026-12-01T00:00:00Z",
    platforms: { "linux-x86_64": { url: `${host}/package.tar.gz`, signature: signed.signature } },
  }));
  writeFileSync(join(root, "root/notes/index.json"), JSON.stringify(["0.9.0", "1.4.0"]));
  writeFileSync(join(root, "root/notes/1.4.0.md"), NOTES);
  servers = join(root, "servers.json");
  writeFileSync(servers, JSON.stringify({ updateHost: host, updaterPubkey: signed.pubkey }));
  homes = mkdtempSync(join(dirname(dirname(executable)), "e2e-homes-"));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  if (root) rmSync(root, { recursive: true, force: true });
  if (homes) rmSync(homes, { recursive: true, force: true });
});

async function shot(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `updates-${name}.png`) });
}

/** Answers the welcome question as the player would: with its dialog where there is one. */
async function answerConsent(page) {
  const welcome = page.getByRole("dialog", { name: "Welcome to Chordova" });
  if (await welcome.isVisible()) await welcome.getByRole("button", { name: "Decline" }).click();
  else await answerOf(page, "sharing_answer", { errorReports: false, usageStatistics: false });
}

/** A port free on 127.0.0.1 now: the restart listens on the port it was given. */
function freePort() {
  return new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const addressLines = (program) => program.printed.filter((line) => /https?:\/\/127\.0\.0\.1:\d+\//.test(line));

test("a new player gets 1.4.0 ready, restarts into it, reads its notes once; the old program hands over", async () => {
  // The home inside the build tree, where the installed 1.4.0 also reads the test servers.
  const program = new Program(executable, { CHORDOVA_TEST_SERVERS: servers, SSL_CERT_FILE: ca }, homes);
  try {
    await program.start(`127.0.0.1:${await freePort()}`);
    const { page, problems } = await openWatchedPage(browser);
    await page.goto(program.address);
    await page.waitForFunction(() => window.chordovaBridge !== undefined);
    await answerConsent(page);

    // The daily check runs 10 s after start; the prompt waits for nothing else.
    const prompt = page.getByRole("alertdialog", { name: "Chordova 1.4.0 is ready" });
    await prompt.waitFor({ timeout: 60000 });
    assert.match(await prompt.innerText(), /Restart now to use the new version, or later: it runs from the next start\./);
    // The sidebar (hidden from the accessibility tree while the prompt is up).
    assert.match(await page.locator(".sidebar-restart").innerText(), /Restart to Update\s+Version 1\.4\.0/);
    assert.equal(readFileSync(join(root, "root/last-query"), "utf8"), "first&week&month&os=linux&arch=x86_64&v=0.9.0");
    await shot(page, "ready");

    const before = addressLines(program).length;
    const problemsBefore = problems.length;
    await prompt.getByRole("button", { name: "Restart" }).click();
    const line = await until("the restarted program's address", () => addressLines(program)[before], 60000);
    const address = /https?:\/\/127\.0\.0\.1:\d+\/\S*/.exec(line)[0];
    assert.equal(new URL(address).port, program.port, "the same port");
    assert.notEqual(address, program.address, "a new token");

    // A new document: the address differs from the page's only after its "#".
    await page.goto("about:blank");
    // While the program restarts the old page's requests find the port shut: only those are let be.
    const restarting = problems.splice(problemsBefore);
    assert.deepEqual(restarting.filter((p) => !/ERR_CONNECTION_REFUSED/.test(p)), []);
    await page.goto(address);
    const notes = page.getByRole("dialog", { name: "What's New in Chordova 1.4.0" });
    await notes.waitFor({ timeout: 30000 });
    assert.match(await notes.innerText(), /Here's what changed since your last version\./);
    assert.deepEqual(await notes.getByRole("heading", { level: 3 }).allInnerTexts().then((t) => t.map((s) => s.toUpperCase())), ["NEW", "BETTER", "FIXED"]);
    assert.deepEqual(await notes.getByRole("listitem").allInnerTexts(), ["Scales screen", "a wider tempo dial", "the tuner's needle at low E", "A quicker start"]);
    assert.deepEqual(await notes.getByRole("button").allInnerTexts(), ["Let’s Rock"], "no close button");
    assert.equal((await notes.boundingBox()).width, 480);
    await page.mouse.click(5, 5);
    assert.ok(await notes.isVisible(), "a click outside keeps the notes");
    await shot(page, "whats-new");
    await notes.getByRole("button", { name: "Let’s Rock" }).click();
    await notes.waitFor({ state: "detached" });
    const seen = join(program.dataFolder, "whats-new-seen.json");
    await until("whats-new-seen.json", () => existsSync(seen) && readFileSync(seen, "utf8").includes("1.4.0"));
    assert.deepEqual(JSON.parse(readFileSync(seen, "utf8")), { version: "1.4.0" });
    assert.equal(await page.locator(".sidebar-restart").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
    await program.stop();

    // The old program, started again, hands over to 1.4.0, which owes no notes.
    const logBefore = program.logText().length;
    await program.start();
    await until("1.4.0 taking over", () => program.logText().indexOf("Chordova 1.4.0 on Linux", logBefore) >= 0);
    assert.equal(program.logText().indexOf("Chordova 0.9.0 on Linux", logBefore), -1);
    const again = await browser.newPage();
    await again.goto(program.address);
    await again.waitForFunction(() => performance.getEntriesByName("chordova-started").length > 0);
    assert.equal(await answerOf(again, "whats_new"), null);
    assert.equal(await again.getByRole("dialog", { name: /What's New/ }).count(), 0);
    await again.close();
  } finally {
    await program.remove();
  }
});
