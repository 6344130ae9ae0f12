// The two stored progression timelines, the Chords screen's and the Scales
// screen's. A screen selects its own when it opens; every timeline operation
// then acts on the selected one.
import { useLayoutEffect } from "react";
import { createStore, createStoredStore, pageStorage, type Store, useStore } from "../shell/store";
import {
  CHORD_TIMELINE_KEY, readTimeline, SCALES_TIMELINE_KEY, type TimelineAction, type TimelineState, timelineStep, writeTimeline,
} from "./timeline";

export type TimelineName = "chords" | "scales";

const KEYS: Record<TimelineName, string> = { chords: CHORD_TIMELINE_KEY, scales: SCALES_TIMELINE_KEY };

export function createTimelines(storage: Storage | undefined) {
  const stores: Record<TimelineName, Store<TimelineState>> = {
    chords: createStoredStore({ key: KEYS.chords, read: readTimeline, write: writeTimeline }, storage),
    scales: createStoredStore({ key: KEYS.scales, read: readTimeline, write: writeTimeline }, storage),
  };
  const selected = createStore<TimelineName>("chords");
  return {
    stores,
    selected,
    select: (name: TimelineName) => selected.set(name),
    /** The selected timeline's store. */
    current: () => stores[selected.get()],
    dispatchOn: (name: TimelineName, action: TimelineAction) => stores[name].set((s) => timelineStep(s, action)),
    dispatch: (action: TimelineAction) => stores[selected.get()].set((s) => timelineStep(s, action)),
  };
}

const timelines = createTimelines(pageStorage());

export const chordTimeline = timelines.stores.chords;
export const scalesTimeline = timelines.stores.scales;
export const selectTimeline = timelines.select;
export const currentTimeline = timelines.current;
export const timelineDispatch = timelines.dispatch;
export const dispatchOn = timelines.dispatchOn;
export const timelineStore = (name: TimelineName) => timelines.stores[name];

/** A screen's own timeline: the screen selects it (before its children's effects run) and follows its state. */
export function useScreenTimeline(name: TimelineName): TimelineState {
  useLayoutEffect(() => timelines.select(name), [name]);
  return useStore(timelines.stores[name]);
}
