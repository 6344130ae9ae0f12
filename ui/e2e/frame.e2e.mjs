// The interface's frame in Debian's Chromium against `chordova --headless`
// on a private sound server: start screen and routes, the sidebar across a
// restart, Settings with the output device, the folded log and the licences.
//   CHORDOVA_E2E_PROGRAM=<chordova> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/frame.e2e.mjs
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { PulseServer } from "./pulse.mjs";
import { openWatchedPage, until } from "./program.mjs";
import { startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 20000 };
const SINK_48 = "Desk Speakers";
const SINK_44 = "USB Interface";

let rig, pulse, program, context, sink44;

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  // Two sinks, the 48 kHz one the default; one context throughout, so the
  // origin's local storage lives on across restarts.
  rig = await startRig(executable, {
    sound: () => PulseServer.start((pulse) => {
      pulse.addSink("desk", SINK_48, 48000);
      sink44 = pulse.addSink("usb", SINK_44, 44100);
      pulse.pactl("set-default-sink", "desk");
    }),
    context: { viewport: { width: 1280, height: 800 } },
    page: false,
  });
  ({ pulse, program, context } = rig);
});

after(async () => {
  await rig?.stop();
});

async function openPage() {
  const { page, problems } = await openWatchedPage(context);
  await page.goto(program.address);
  await heading(page, "Today");
  return { page, problems };
}

const heading = (page, name) => page.getByRole("heading", { level: 1, name, exact: true }).waitFor(WAIT);
const hash = (page) => page.evaluate(() => location.hash);
const shot = async (page, name) => shots && page.screenshot({ path: join(shots, `${name}.png`) });

async function restartProgram() {
  const port = program.port;
  await program.stop();
  await program.start(`127.0.0.1:${port}`);
}

async function sidebarWidth(page) {
  return page.locator("aside.sidebar").evaluate((aside) => aside.getBoundingClientRect().width);
}

test("a fresh start opens Today, a reload stays, unknown addresses show Today", async () => {
  const { page, problems } = await openPage();
  assert.equal(await hash(page), "#/today");
  assert.equal(await page.getByRole("link", { name: "Today" }).getAttribute("aria-current"), "page");
  await shot(page, "today");

  await page.getByRole("link", { name: "Scales" }).click();
  await heading(page, "Scales");
  assert.equal(await hash(page), "#/scales");
  await page.reload();
  await heading(page, "Scales");
  assert.equal(await hash(page), "#/scales");

  // A fresh start on #/scales: leave the page, then open the app there anew.
  await page.goto("about:blank");
  await page.goto(`${program.origin}/#/scales`);
  await heading(page, "Today");
  assert.equal(await hash(page), "#/today");

  for (const [address, title] of [["#/nothing/here", "Today"], ["#/store", "Today"], ["#//tabs//x", "Tabs"], ["#/routines", "Routines"]]) {
    await page.evaluate((a) => (location.hash = a), address);
    await heading(page, title);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test("the first frame draws the Today screen itself, and what waits for the frame waits", async () => {
  const { page, problems } = await openWatchedPage(context);
  // What the page held when its first heading appeared, and whether a frame
  // had begun since then when the stored volume went out: or a second had
  // passed, after which the start goes on without a frame.
  await page.addInitScript(() => {
    let framed = false;
    let headingAt = null;
    new MutationObserver((_changes, observer) => {
      const first = document.querySelector("#root h1");
      if (!first) return;
      observer.disconnect();
      headingAt = performance.now();
      window.firstHeading = { text: first.textContent, screen: first.closest(".screen")?.className ?? "" };
      requestAnimationFrame(() => (framed = true));
    }).observe(document, { subtree: true, childList: true });
    const send = window.fetch;
    window.fetch = function (address, ...rest) {
      if (String(address).endsWith("/ipc/engine_set_volume")) {
        window.volumeAfterFrame ??= framed || (headingAt !== null && performance.now() - headingAt >= 1000);
      }
      return send.call(this, address, ...rest);
    };
  });
  await page.goto(program.address);
  await heading(page, "Today");
  assert.deepEqual(await page.evaluate(() => window.firstHeading), { text: "Today", screen: "screen today-screen" });
  await page.waitForFunction(() => window.volumeAfterFrame !== undefined, null, WAIT);
  assert.equal(await page.evaluate(() => window.volumeAfterFrame), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the sidebar collapses by keyboard and stays collapsed after a restart", async () => {
  const { page } = await openPage();
  assert.equal(await sidebarWidth(page), 232);
  await page.getByRole("button", { name: "Collapse sidebar" }).focus();
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("aside.sidebar").getBoundingClientRect().width === 60, null, WAIT);
  assert.equal(await page.evaluate(() => localStorage.getItem("chordova.sidebarCollapsed")), "true");
  // Titles move into tooltips.
  await page.getByRole("link", { name: "Metronome" }).hover();
  await page.getByRole("tooltip", { name: "Metronome" }).waitFor(WAIT);
  await shot(page, "sidebar-collapsed");
  await page.close();

  await restartProgram();
  const again = await openPage();
  await again.page.getByRole("button", { name: "Expand sidebar" }).waitFor(WAIT);
  assert.equal(await sidebarWidth(again.page), 60);
  await again.page.getByRole("button", { name: "Expand sidebar" }).click();
  await again.page.waitForFunction(() => document.querySelector("aside.sidebar").getBoundingClientRect().width === 232, null, WAIT);
  assert.equal(await again.page.evaluate(() => localStorage.getItem("chordova.sidebarCollapsed")), "false");
  await again.page.close();
});

async function openSettings(page) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.waitFor(WAIT);
  return dialog;
}

const deviceSelect = (dialog) => dialog.getByRole("combobox", { name: "Output device" });

test("Settings chooses the output device, keeps it over a restart and shows its loss", async () => {
  const { page, problems } = await openPage();
  let dialog = await openSettings(page);
  const select = deviceSelect(dialog);
  await select.waitFor(WAIT);
  assert.equal(await select.textContent(), "System default");
  await select.focus();
  await page.keyboard.press("Enter");
  const options = page.getByRole("option");
  await options.first().waitFor(WAIT);
  assert.deepEqual(await options.allTextContents(), ["System default", SINK_48, SINK_44]);
  await shot(page, "settings-devices");
  // By keyboard: the list opens on the chosen entry; each key moves once the focus is there.
  const focused = (name) =>
    page.waitForFunction(
      (name) => document.activeElement?.getAttribute("role") === "option" && document.activeElement.textContent === name,
      name,
      WAIT,
    );
  await focused("System default");
  await page.keyboard.press("ArrowDown");
  await focused(SINK_48);
  await page.keyboard.press("ArrowDown");
  await focused(SINK_44);
  await page.keyboard.press("Enter");
  await page.waitForFunction((name) => document.querySelector('[role="dialog"] [role="combobox"]')?.textContent === name, SINK_44, WAIT);
  // Latency labels follow the 44.1 kHz sink.
  const latency = dialog.getByRole("combobox", { name: "Latency" });
  await page.waitForFunction(
    () => /ms$|^Set by the system$/.test(document.querySelectorAll('[role="dialog"] [role="combobox"]')[1]?.textContent ?? ""),
    null,
    WAIT,
  );
  const label = await latency.textContent();
  const [, frames, ms] = /^(\d+) samples · (\d+\.\d) ms$/.exec(label) ?? [];
  if (frames) assert.equal(ms, ((Number(frames) / 44100) * 1000).toFixed(1), label);
  else assert.equal(label, "Set by the system");
  await page.close();

  await restartProgram();
  const again = await openPage();
  dialog = await openSettings(again.page);
  await again.page.waitForFunction((name) => document.querySelector('[role="dialog"] [role="combobox"]')?.textContent === name, SINK_44, WAIT);

  // Unplug the playing device while the dialog is open.
  pulse.removeSink(sink44);
  await again.page.getByRole("status").getByText(`${SINK_44} disconnected - playback paused`, { exact: true }).waitFor(WAIT);
  await again.page.waitForFunction(
    (name) => document.querySelector('[role="dialog"] [role="combobox"]')?.textContent === `${name} (not connected)`,
    SINK_44,
    WAIT,
  );
  await shot(again.page, "settings-disconnected");
  assert.deepEqual([...problems, ...again.problems], []);
  await again.page.close();
});

test("twelve equal warnings fold in the log", async () => {
  const { page } = await openPage();
  // Each blocked image is a policy warning naming the same scheme; the object
  // comes once all twelve were reported.
  await page.evaluate(async () => {
    let seen = 0;
    const twelve = new Promise((resolve) =>
      document.addEventListener("securitypolicyviolation", (event) => {
        if (event.violatedDirective === "img-src" && ++seen === 12) resolve();
      }),
    );
    for (let i = 0; i < 12; i++) {
      const image = new Image();
      image.src = `http://127.0.0.2:9/blocked-${i}.png`;
      document.body.append(image);
    }
    await twelve;
    const object = document.createElement("object");
    object.data = "http://127.0.0.2:9/none";
    document.body.append(object);
  });
  const same = "security policy: img-src refused http:";
  const want = [same, `${same} (10 times in a row)`, `${same} (12 times in all)`, "security policy: object-src refused http:"];
  const policyLines = () => program.logText().split("\n").filter((line) => line.includes("security policy"));
  await until("the object-src line", () => policyLines().some((line) => line.includes("object-src"))).catch(() => {});
  const lines = policyLines();
  assert.deepEqual(
    lines.slice(-4).map((line) => line.slice(line.indexOf("security policy"))),
    want,
    lines.join("\n"),
  );
  await page.close();
});

test("Licenses, as a new player finds them: texts unfold and stay unfolded", async () => {
  const { page, problems } = await openPage();
  const dialog = await openSettings(page);
  await dialog.getByRole("button", { name: "Show" }).click();
  await heading(page, "Licenses");
  assert.equal(await hash(page), "#/licences");
  const names = ["react", "@tanstack/react-query", "@coderline/alphatab"];
  const row = (name) => page.locator(".licence").filter({ has: page.locator(".licence-name", { hasText: new RegExp(`^${name.replace(/[/@.]/g, "\\$&")}$`) }) });
  for (const name of names) {
    await row(name).getByRole("button").click();
    await row(name).locator(".licence-text").first().waitFor(WAIT);
    assert.ok((await row(name).locator(".licence-text").first().textContent()).length > 200, name);
  }
  // Markup in a licence text stays text.
  await row("libsqlite3-0").getByRole("button").click();
  const sqlite = row("libsqlite3-0").locator(".licence-text");
  await sqlite.waitFor(WAIT);
  assert.match(await sqlite.textContent(), /<drh@hwaci\.com>/);
  assert.equal(await sqlite.locator("*").count(), 0);
  await row("libsqlite3-0").getByRole("button").click();
  const sounds = page.getByRole("region", { name: "Sounds" });
  await sounds.getByText("FluidR3 General MIDI SoundFont").waitFor(WAIT);
  // Every licence name ends inside its row, packs' rows included.
  const overflowing = await page.locator(".licence-head").evaluateAll((heads) =>
    heads
      .filter((head) => {
        const row = head.closest(".licence-list").getBoundingClientRect();
        const licence = head.querySelector(".licence-expression")?.getBoundingClientRect();
        return licence && (licence.right > row.right || head.getBoundingClientRect().right > row.right);
      })
      .map((head) => head.textContent),
  );
  assert.deepEqual(overflowing, []);
  await shot(page, "licences");

  await page.getByRole("link", { name: "Today" }).click();
  await heading(page, "Today");
  await (await openSettings(page)).getByRole("button", { name: "Show" }).click();
  await heading(page, "Licenses");
  for (const name of names) assert.equal(await row(name).getByRole("button").getAttribute("aria-expanded"), "true", name);
  assert.equal(await page.locator('.licence-head[aria-expanded="true"]').count(), 3);
  assert.deepEqual(problems, []);
  await page.close();
});

test("stored values of the wrong shape fall back to their defaults", async () => {
  const page = await context.newPage();
  await page.addInitScript(() => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("chordova.sidebarCollapsed", "yes");
    localStorage.setItem("chordova.volume", "1abc");
    localStorage.setItem("chordova.keyHints", "0");
  });
  await page.goto(program.address);
  await heading(page, "Today");
  assert.equal(await sidebarWidth(page), 232);
  const dialog = await openSettings(page);
  assert.equal(await dialog.getByRole("switch", { name: "Show keyboard shortcuts" }).getAttribute("aria-checked"), "true");
  await page.evaluate(() => localStorage.clear());
  await page.close();
});
