// How a stretch of practice on a plain tab is described: its tempo as heard,
// the transport's settings, the song, the shown track's sound pack and the
// retuning. The Tabs screen names what only it knows.
import { createStore } from "../shell/store";
import type { PlayedAbout } from "../usage";
import type { TabPlayerState } from "./tab_player";

export interface ShownTab {
  artist: string;
  title: string;
  shownTrack: number;
  /** The retuning's shift, or null when the tab plays in its file's tuning. */
  shift: number | null;
  /** The tempo in force at the position, or null before one is known. */
  tempo: number | null;
}

/** What the Tabs screen shows of the open tab. */
export const shownTab = createStore<ShownTab | null>(null);

type Described = Pick<TabPlayerState, "speed" | "countIn" | "loop" | "click" | "plan" | "packs" | "sampled">;

/** A shipped pack by its id, another as "own"; nothing while the shown track plays no pack. */
function soundPackOf(state: Described, track: number): string | undefined {
  const entry = state.plan?.tracks.find((t) => t.track === track);
  if (entry?.kind !== "pack" || !state.sampled.has(track)) return undefined;
  const pack = state.packs.find((p) => p.id === entry.instrument.pack);
  return pack?.shipped ? entry.instrument.pack : "own";
}

export function tabDescription(state: Described, shown: ShownTab | null): Omit<PlayedAbout, "what"> & { what: "tab" } {
  return {
    what: "tab",
    bpm: shown?.tempo == null ? undefined : Math.round((shown.tempo * state.speed) / 100),
    speed: state.speed,
    countIn: state.countIn,
    loop: state.loop,
    click: state.click,
    song: shown ? { artist: shown.artist, title: shown.title } : undefined,
    soundPack: shown ? soundPackOf(state, shown.shownTrack) : undefined,
    retuned: shown ? (shown.shift === null ? false : { shift: shown.shift }) : undefined,
  };
}
