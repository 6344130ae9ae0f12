// The program where its sound can be recorded: a private sound server with
// one sink "out", kept awake, as the default; the program on it; Chromium on
// its page with the page's problems collected; the General MIDI bank loaded.
import { until } from "./program.mjs";
import { awakeSink, startRig } from "./rig.mjs";

export async function startHeardProgram(executable, { rate, context = {} }) {
  return startRig(executable, {
    sound: awakeSink(rate),
    context,
    async ready({ page, program }) {
      await page.waitForFunction(() => window.chordovaBridge !== undefined, null, { timeout: 30000 });
      await until("the General MIDI bank", () => program.logText().includes("General-MIDI bank loaded"), 90000);
    },
  });
}
