// The start most browser tests share: a private sound server, the program on
// it in a home of its own, Chromium, and a watched page on the program.
import assert from "node:assert/strict";
import { PulseServer } from "./pulse.mjs";
import { Program, launchChromium, openWatchedPage } from "./program.mjs";

/** Makes a sound server with one sink "desk" at `rate`, the default. */
export const deskSink = (rate = 48000) => () => PulseServer.withDefaultSink("desk", "Desk Speakers", rate);

/** Makes a sound server with one sink "out" at `rate`, the default, kept awake for recording. */
export const awakeSink = (rate) => () => PulseServer.withAwakeSink("out", "Out", rate);

/**
 * Starts the rig; what differs between tests are the options:
 *   sound    makes the sound server (deskSink() unless told);
 *   env      more of the program's environment;
 *   prepare  (program) runs before the program starts, to put files in its home;
 *   context  the browser context's options (viewport, time zone);
 *   page     false leaves the page to the test, which opens its own on `context`;
 *   ready    (rig) waits for what the test needs before it starts.
 * The page is on the program's address; waiting for what it shows is the test's.
 * Answers {pulse, program, browser, context, page, problems, stop()}.
 */
export async function startRig(executable, { sound = deskSink(), env = {}, prepare, context = {}, page = true, ready } = {}) {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  const rig = {};
  // Each part is stopped even when one before it fails; the first failure is thrown.
  rig.stop = async () => {
    const failures = [];
    for (const step of [() => rig.browser?.close(), () => rig.program?.remove(), () => rig.pulse?.stop()]) {
      try {
        await step();
      } catch (error) {
        failures.push(error);
      }
    }
    if (failures.length > 0) throw failures[0];
  };
  // A start that fails stops what it started, or the test would never end.
  try {
    rig.pulse = await sound();
    rig.program = new Program(executable, { PULSE_SERVER: rig.pulse.address, ...env });
    await prepare?.(rig.program);
    await rig.program.start();
    rig.browser = await launchChromium();
    rig.context = await rig.browser.newContext(context);
    if (page) {
      Object.assign(rig, await openWatchedPage(rig.context));
      await rig.page.goto(rig.program.address);
    }
    await ready?.(rig);
    return rig;
  } catch (error) {
    // The start's failure is the one to tell.
    await rig.stop().catch(() => {});
    throw error;
  }
}
