// The Tuner screen's link to the core: the state store, the reading holder
// (outside React: the dial reads it every frame) and the screen's use of the
// tuner from entering to leaving.
import { invoke, listen, type Unlisten } from "../bridge";
import { log } from "../shell/log";
import { createStore } from "../shell/store";
import { nextHolder, type ReadingHolder, type TunerState } from "./tuner_model";

export const tunerState = createStore<TunerState | null>(null);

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
    listen("tuner-state", (payload) => tunerState.set(payload as TunerState)),
    listen("tuner-reading", (payload) => receiveReading(payload)),
  ]).then(
    (subscribed) => {
      if (left) {
        for (const unlisten of subscribed) unlisten();
        return;
      }
      unlistens = subscribed;
      invoke<TunerState>("tuner_start").then(
        (answer) => {
          if (!left) tunerState.set(answer);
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
  invoke<TunerState>("tuner_choose_input", { id }).then(
    (answer) => tunerState.set(answer),
    (error) => log.error("the tuner\u2019s input", error),
  );
}

export function openMicrophoneSettings(): void {
  invoke("tuner_open_settings").catch((error) => log.error("the tuner", error));
}
