// Opens a tab in a worker of its own with a deadline: a file that loops or
// grows without end costs the worker, which is ended, never the page. Once the
// worker has read the file the page reads it too, at the same time as the
// worker goes on, to hold the score it plays; the notation model and the
// piece come from the worker.
import { invoke } from "../bridge";
import type { NotationModel } from "../notation/model";
import { log } from "../shell/log";
import { type Detector, TabRefusal } from "./gp_reader";
import type { MidiPiece } from "./load_request";
import { type Prepared, readWithLabel, type Warn } from "./tab_opening";

/**
 * Messages to the worker carry a `cmd` of their own: alphaTab, loaded in the
 * worker, listens to every message there and reads each one's `cmd` as text.
 */
export type ToWorker =
  | { cmd: "chordova.open"; bytes: Uint8Array; stored: unknown }
  | { cmd: "chordova.told"; id: number; label?: string; error?: string };

export type FromWorker =
  | { kind: "tell"; id: number; texts: Uint8Array }
  | { kind: "warn"; source: string; text: string }
  | { kind: "read"; label: string | null }
  | { kind: "opened"; notation: NotationModel; midi: MidiPiece; label: string | null }
  | { kind: "refused"; detail: string };

/** How long a tab may take to open before it is refused. */
export const OPEN_DEADLINE_MS = 8000;

export interface SafeOpening {
  prepared: Prepared;
  notation: NotationModel;
  midi: MidiPiece;
}

export interface WorkerOptions {
  makeWorker?: () => Worker;
  detector?: Detector;
  warn?: Warn;
  deadlineMs?: number;
}

const tabWorker = () => new Worker(new URL("./tab_open_worker.ts", import.meta.url), { type: "module" });
const coreDetector: Detector = (texts) => invoke<string>("tab_text_encoding", texts);
const text = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Opens a tab; fails with `TabRefusal` when any step fails or the deadline passes. */
export function openInWorker(bytes: Uint8Array, stored: unknown, options: WorkerOptions = {}): Promise<SafeOpening> {
  const detector = options.detector ?? coreDetector;
  const warn = options.warn ?? log.warn;
  const deadline = options.deadlineMs ?? OPEN_DEADLINE_MS;
  return new Promise((resolve, reject) => {
    let worker: Worker;
    try {
      worker = (options.makeWorker ?? tabWorker)();
    } catch (error) {
      reject(new TabRefusal(`no worker to open it: ${text(error)}`));
      return;
    }
    let settled = false;
    let pageRead: Promise<Prepared> | null = null;
    const settle = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      worker.terminate();
      outcome();
    };
    const refuse = (detail: string) => settle(() => reject(new TabRefusal(detail)));
    const timer = setTimeout(() => refuse(`not opened within ${deadline} ms`), deadline);
    const readOnPage = (label: string | null) => {
      pageRead ??= readWithLabel(bytes, stored, label);
      return pageRead;
    };
    worker.addEventListener("message", (event: MessageEvent<FromWorker>) => {
      const message = event.data;
      switch (message.kind) {
        case "tell":
          detector(message.texts).then(
            (label) => worker.postMessage({ cmd: "chordova.told", id: message.id, label } satisfies ToWorker),
            (error) => worker.postMessage({ cmd: "chordova.told", id: message.id, error: text(error) } satisfies ToWorker),
          );
          return;
        case "warn":
          warn(message.source, message.text);
          return;
        case "read":
          // Read on the page now; a later refusal of the worker drops it.
          readOnPage(message.label).catch(() => {});
          return;
        case "opened": {
          const { notation, midi } = message;
          readOnPage(message.label).then(
            (prepared) => settle(() => resolve({ prepared, notation, midi })),
            (error) => refuse(error instanceof TabRefusal ? error.detail : text(error)),
          );
          return;
        }
        case "refused":
          refuse(message.detail);
      }
    });
    worker.addEventListener("error", (event) => {
      event.preventDefault();
      refuse(`the worker failed: ${event.message || "no message"}`);
    });
    worker.addEventListener("messageerror", () => refuse("the worker's answer could not be read"));
    worker.postMessage({ cmd: "chordova.open", bytes, stored } satisfies ToWorker);
  });
}
