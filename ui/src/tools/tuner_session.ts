// The Tuner screen's link to the core: the state store, the reading holder
// (outside React: the dial reads it every frame) and the screen's use of the
// tuner from entering to leaving.
import { invoke, listen, type Unlisten } from "../bridge";
import { log } from "../shell/log";
import { createStore } from "../shell/store";
import { nextHolder, type ReadingHolder, type TunerState } from "./tuner_model";

export const tunerState = createStore<TunerState | null>(null);

// A command's answer is a snapshot taken while the control thread may already
// be emitting a newer state: an event that arrives before the answer wins.
let stateEvents = 0;
function receiveState(payload: unknown): void {
  stateEvents += 1;
  tunerState.set(payload as TunerState);
}
function answerUnlessOvertaken(command: Promise<TunerState>): Promise<void> {
  const seen = stateEvents;
  return command.then((answer) => {
    if (stateEvents === seen) tunerState.set(answer);
  });
}

let holder: ReadingHolder | null = null;
export const readingHolder = () => holder;
export const resetReading = () => {
  holder = null;
};
export function receiveReading(payload: unknown, now = performance.now()): void {
  holder = nextHolder(holder, payload, now);
}

/** Turns the tuner on; the returned function turns it off again. */
export function enterTuner(): () => void {
  let left = false;
  let unlistens: Unlisten[] = [];
  resetReading();
  void Promise.all([
    listen("tuner-state", receiveState),
    listen("tuner-reading", (payload) => receiveReading(payload)),
  ]).then(
    (subscribed) => {
      if (left) {
        for (const unlisten of subscribed) unlisten();
        return;
      }
      unlistens = subscribed;
      const seen = stateEvents;
      invoke<TunerState>("tuner_start").then(
        (answer) => {
          if (!left && stateEvents === seen) tunerState.set(answer);
        },
        (error) => log.error("the tuner", error),
      );
    },
    (error) => log.error("the tuner", error),
  );
  return () => {
    left = true;
    for (const unlisten of unlistens) unlisten();
    unlistens = [];
    invoke("tuner_stop").catch((error) => log.error("the tuner", error));
    resetReading();
  };
}

export function chooseInput(id: string | null): void {
  answerUnlessOvertaken(invoke<TunerState>("tuner_choose_input", { id })).catch((error) =>
    log.error("the tuner\u2019s input", error),
  );
}

export function openMicrophoneSettings(): void {
  invoke("tuner_open_settings").catch((error) => log.error("the tuner", error));
}
