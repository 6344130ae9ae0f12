// The two stored progression timelines, the Chords screen's and the Scales
// screen's; every timeline operation names the one it acts on.
import { createStoredStore, pageStorage, type Store, useStore } from "../shell/store";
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
  return {
    stores,
    dispatchOn: (name: TimelineName, action: TimelineAction) => stores[name].set((s) => timelineStep(s, action)),
  };
}

const timelines = createTimelines(pageStorage());

export const dispatchOn = timelines.dispatchOn;
export const timelineStore = (name: TimelineName) => timelines.stores[name];

/** A screen's own timeline, followed. */
export function useScreenTimeline(name: TimelineName): TimelineState {
  return useStore(timelines.stores[name]);
}
