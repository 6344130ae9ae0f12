// Loads the interface from the headless host in Debian's Chromium and checks
// that it talks to the core under the security policy.
//   CHORDOVA_E2E_PROGRAM=<host program> node --test e2e/interface.e2e.mjs
// With CHORDOVA_E2E_DEMO=1 the program is the hosts' stand-in, which can
// emit an event on request.
import { readdirSync } from "node:fs";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Program, launchChromium, openWatchedPage, until } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const demo = process.env.CHORDOVA_E2E_DEMO === "1";
let program, browser, address, token;

before(async () => {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  program = new Program(executable);
  address = await program.start();
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/);
  assert.ok(program.printed.includes(address), "the address stands alone on its line");
  token = program.token;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await program?.remove();
});

const openPage = () => openWatchedPage(browser);

const started = (page) => page.getByRole("heading", { level: 1, name: "Today" }).waitFor({ timeout: 15000 });

test("the page starts on Today without policy violations", async () => {
  const { page, problems } = await openPage();
  await page.goto(address);
  await started(page);
  // The token leaves the address bar once the tab's session storage holds it.
  assert.ok(!page.url().includes("token="), page.url());
  assert.equal(await page.evaluate(() => document.cookie), "");
  // The licence list loads on demand and the music font from the table.
  await page.evaluate(() => (location.hash = "#/licences"));
  await page.getByRole("heading", { name: "Software" }).waitFor({ timeout: 15000 });
  assert.equal(await page.evaluate(async () => (await document.fonts.load("16px Bravura")).length), 1);
  assert.ok(await page.locator(".brand img").evaluate((img) => img.complete && img.naturalWidth === 189));
  await page.evaluate(() => (location.hash = "#/today"));
  await page.reload();
  await started(page);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the policy blocks objects, base addresses and foreign scripts, and lets blob images load", async () => {
  const { page } = await openPage();
  await page.goto(address);
  await started(page);
  const outcome = await page.evaluate(async () => {
    const violations = [];
    const expected = ["base-uri", "object-src", "script-src-elem"];
    // Reports come when the browser gets to them: wait for all three, at most 10 s.
    const reported = new Promise((resolve) => {
      setTimeout(resolve, 10000);
      document.addEventListener("securitypolicyviolation", (event) => {
        violations.push(event.violatedDirective);
        if (expected.every((directive) => violations.includes(directive))) resolve();
      });
    });
    const icon = document.querySelector(".brand img");
    const blob = await (await fetch(icon.src)).blob();
    const image = new Image();
    const loaded = new Promise((resolve) => {
      image.onload = () => resolve(true);
      image.onerror = () => resolve(false);
    });
    image.src = URL.createObjectURL(blob);
    const script = document.createElement("script");
    script.src = "http://127.0.0.2:9/foreign.js";
    document.body.append(script);
    const object = document.createElement("object");
    object.data = "/assets/none";
    document.body.append(object);
    const base = document.createElement("base");
    base.href = "http://127.0.0.2:9/";
    document.head.append(base);
    const blobLoaded = await loaded;
    await reported;
    return { blobLoaded, violations: [...new Set(violations)].sort() };
  });
  assert.equal(outcome.blobLoaded, true);
  assert.deepEqual(outcome.violations, ["base-uri", "object-src", "script-src-elem"]);
  await page.close();
});

test("a page from another origin cannot call the core", async () => {
  const { page } = await openPage();
  const port = new URL(address).port;
  await page.goto("about:blank");
  const status = await page.evaluate(async (port) => {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/ipc/platform`, { method: "POST", body: "{}" });
      return response.status;
    } catch {
      return "blocked";
    }
  }, port);
  assert.ok(status === "blocked" || status === 401 || status === 403, `answered ${status}`);
  await page.close();
});

test("a server on another port of the same host never sees the token", async () => {
  const seen = [];
  const other = createServer((request, response) => {
    seen.push(`${request.url} ${JSON.stringify(request.headers)}`);
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end("<!doctype html><title>other</title>");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  const context = await browser.newContext();
  try {
    const app = await context.newPage();
    await app.goto(address);
    await started(app);
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    await page.goto(`http://127.0.0.1:${other.address().port}/favicon.ico`);
    assert.ok(seen.length >= 2, "the other server was visited");
    for (const request of seen) assert.ok(!request.includes(token), `the token reached the other server: ${request}`);
    // Nor can that page reach the core: it has no token to send.
    const port = new URL(address).port;
    const outcome = await page.evaluate(async (port) => {
      const opened = await new Promise((resolve) => {
        const socket = new WebSocket(`ws://127.0.0.1:${port}/events`, ["chordova-events"]);
        socket.onopen = () => resolve(true);
        socket.onerror = socket.onclose = () => resolve(false);
      });
      await fetch(`http://127.0.0.1:${port}/ipc/echo`, { method: "POST", body: "{}", mode: "no-cors", credentials: "include" });
      return { opened };
    }, port);
    assert.equal(outcome.opened, false);
    if (demo) assert.ok(!program.printed.includes("ipc echo"), "the call from the other port reached the core");
  } finally {
    await context.close();
    other.close();
  }
});

test("page loads give their connections back", { skip: demo && "the real program covers it" }, async () => {
  const descriptors = () => readdirSync(`/proc/${program.pid}/fd`).length;
  const before = descriptors();
  // Each load in a fresh context opens connections of its own (page, files,
  // events socket) and closes them with the context.
  const loads = 100;
  for (let i = 0; i < loads; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(address);
    await started(page);
    await context.close();
  }
  const deadline = performance.now() + 15000;
  while (descriptors() > before + 10 && performance.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(descriptors() <= before + 10, `descriptors before ${before}, after ${descriptors()}`);
  const callStarted = performance.now();
  const response = await fetch(`${new URL(address).origin}/ipc/platform`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: "{}",
  });
  assert.equal(response.status, 200);
  console.log(`${loads} page loads; a call afterwards took ${(performance.now() - callStarted).toFixed(2)} ms`);
});

test("events reach the page; each disconnect notice restarts its time", { skip: !demo && "needs the stand-in program" }, async () => {
  const { page, problems } = await openPage();
  await page.goto(address);
  await started(page);
  await page.clock.install();
  const origin = new URL(address).origin;
  const emit = async (device) => {
    const response = await fetch(`${origin}/ipc/demo_emit`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ event: "audio-notice", payload: { kind: "deviceLost", device } }),
    });
    assert.equal(response.status, 200);
  };
  const notice = (device) => page.getByRole("status").getByText(`${device} disconnected - playback paused`, { exact: true });
  // The notice may still be subscribing; emit until it shows.
  await until("the first notice", async () => {
    if (await notice("E2E Device").count()) return true;
    await emit("E2E Device");
    return false;
  }, 30000);
  await page.clock.runFor(4000);
  await emit("Other Device");
  await notice("Other Device").waitFor({ timeout: 30000 });
  await page.clock.runFor(4000);
  assert.equal(await notice("Other Device").count(), 1, "the second notice keeps its own 6 s");
  await page.clock.runFor(2100);
  await notice("Other Device").waitFor({ state: "detached", timeout: 30000 });
  assert.deepEqual(problems, []);
  await page.close();
});

test("a refused output state shows the core's text in Settings", { skip: !demo && "needs the stand-in program" }, async () => {
  const { page, problems } = await openPage();
  await page.goto(address);
  await started(page);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.getByText("unknown command audio_output", { exact: true }).waitFor({ timeout: 15000 });
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: 30000 });
  assert.deepEqual(problems, []);
  await page.close();
});
