// What the fuzzer runs on each input: the steps of the tab screen's worker,
// with no core to ask (every text reads as windows-1252).
import { openTab } from "../../src/player/tab_opening";

const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;

/** Resolves when the input opened; rejects with the step's error. */
export async function runSteps(bytes: Uint8Array): Promise<void> {
  await openTab(bytes, null, { detector: async () => "windows-1252", warn: () => {}, measure });
}

/** Whether a failure is the program's own refusal rather than an error it did not foresee. */
export function isRefusal(error: unknown): boolean {
  return error instanceof Error && error.name === "TabRefusal";
}
