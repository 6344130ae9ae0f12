// The worker that opens a tab off the page's thread: the page ends it when it
// takes too long, so no file can stop the interface from answering.
/// <reference lib="webworker" />
import { openTab } from "./tab_opening";
import type { FromWorker, ToWorker } from "./open_in_worker";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const post = (message: FromWorker) => scope.postMessage(message);
const asked = new Map<number, { resolve: (label: string) => void; reject: (error: Error) => void }>();
let nextAsk = 0;

/** Texts are told by the core, which only the page can ask. */
function tell(texts: Uint8Array): Promise<string> {
  const id = nextAsk++;
  return new Promise((resolve, reject) => {
    asked.set(id, { resolve, reject });
    post({ kind: "tell", id, texts });
  });
}

scope.addEventListener("message", (event: MessageEvent<ToWorker>) => {
  const message = event.data;
  if (message?.cmd === "chordova.told") {
    const waiting = asked.get(message.id);
    asked.delete(message.id);
    if (message.error === undefined) waiting?.resolve(message.label ?? "");
    else waiting?.reject(new Error(message.error));
  } else if (message?.cmd === "chordova.open") {
    const warn = (source: string, text: string) => post({ kind: "warn", source, text });
    openTab(message.bytes, message.stored, { detector: tell, warn, onRead: (label) => post({ kind: "read", label }) }).then(
      ({ notation, midi, label }) => post({ kind: "opened", notation, midi, label }),
      (error: { detail?: string }) => post({ kind: "refused", detail: error.detail ?? String(error) }),
    );
  }
});
