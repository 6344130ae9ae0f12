// Whether anything plays: each player says so under its own name (the tab
// player, the exercise player, the chord player, the metronome, the scales),
// and the release notes and the restart prompt wait while any does.
import { createStore } from "./store";

const sources = createStore<ReadonlySet<string>>(new Set());

export function setPlaying(source: string, on: boolean): void {
  sources.set((old) => {
    if (old.has(source) === on) return old;
    const next = new Set(old);
    if (on) next.add(source);
    else next.delete(source);
    return next;
  });
}

export const playingSources = sources;
export const anythingPlaying = () => sources.get().size > 0;
