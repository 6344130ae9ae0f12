// The program where its sound can be recorded: a private sound server with
// one sink "out", kept awake, as the default; the program on it; Chromium on
// its page with the page's problems collected; the General MIDI bank loaded.
import assert from "node:assert/strict";
import { PulseServer } from "./pulse.mjs";
import { Program, launchChromium, openWatchedPage, until } from "./program.mjs";

export async function startHeardProgram(executable, { rate, context = {} }) {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  const pulse = await PulseServer.withAwakeSink("out", "Out", rate);
  const program = new Program(executable, { PULSE_SERVER: pulse.address });
  await program.start();
  const browser = await launchChromium();
  const { page, problems } = await openWatchedPage(await browser.newContext(context));
  await page.goto(program.address);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, { timeout: 30000 });
  await until("the General MIDI bank", () => program.logText().includes("General-MIDI bank loaded"), 90000);
  return {
    pulse,
    program,
    browser,
    page,
    problems,
    async stop() {
      await browser.close();
      await program.remove();
      await pulse.stop();
    },
  };
}
