// The Chords screen's state outside its components: stored settings, the
// progression player on the reference sound (the Scales screen plays its
// timeline with it too), and auditions.
import { listen } from "../bridge";
import { createPiecePlayer } from "../player/composed_player";
import { clockOffset, engine } from "../player/engine";
import { pageClock } from "../player/follow";
import { referenceSound } from "../player/shared_sound";
import { audibleChannels, progressionPiece, type StrumPattern } from "../player/progression_notes";
import { chordsTracker } from "../practice/trackers";
import { log } from "../shell/log";
import { setPlaying } from "../shell/playing";
import { createStoredStore } from "../shell/store";
import { railedKey } from "../shell/stored_state";
import { CHORDS_SCREEN_KEY, type ChordsSettings, readChordsSettings } from "./chord_chart";
import type { Content } from "./progressions";
import type { Tuning } from "./tuning";
import { arpeggioNotes, strumNotes, type Voicing } from "./voicings";

export const chordsSettings = createStoredStore<ChordsSettings>({
  key: CHORDS_SCREEN_KEY,
  read: readChordsSettings,
  write: (s) => JSON.stringify(s),
});

export const changeChordsSettings = (change: Partial<ChordsSettings>) => chordsSettings.set((s) => ({ ...s, ...change }));

export const chordsColumn = createStoredStore(railedKey("chords"));

/** What the progression player plays: a content in a sounding tuning with a pattern, under a name. */
export interface PlayedProgression {
  content: Content;
  tuning: Tuning;
  pattern: StrumPattern;
  name: string;
  /** Which progression or timeline it is: a change of it restarts the player. */
  source: string;
}

let builtTuning: Tuning | null = null;

export const progressionPlayer = createPiecePlayer<PlayedProgression>(
  {
    name: "progression",
    settings: () => {
      const s = chordsSettings.get();
      return { tempo: s.tempo, countIn: s.countIn, click: s.click };
    },
    sounds: () => referenceSound.reclaim(),
    reclaim: () => referenceSound.reclaim(),
    build: (played, tempo, sounds) => {
      builtTuning = played.tuning;
      return progressionPiece(played.content, played.tuning, played.pattern, tempo, sounds);
    },
    setUp: (sounds) => {
      const channels = audibleChannels(builtTuning ?? { strings: [0, 0, 0, 0, 0, 0] }, sounds);
      return [(e) => e.setAudibleChannels(channels), ...channels.map((c) => (e: typeof engine) => e.setChannelGain(c, 1))];
    },
    soundPack: (sounds) => {
      const entry = sounds.tracks[0];
      return entry?.kind === "pack" ? entry.instrument.pack : null;
    },
    practice: (played, description) => {
      const p = played as { name: string } | null;
      chordsTracker.report(p ? { kind: "chords", name: p.name } : null, pageClock(), () => ({ ...(description ?? {}) }));
    },
    what: "chords",
  },
  { engine, listen, clock: clockOffset, now: pageClock, log },
);
progressionPlayer.transport.subscribe(() => {
  const { status } = progressionPlayer.transport.get();
  setPlaying("chords", status === "playing" || status === "countingIn");
});

/** Strums or picks a voicing in the sounding tuning on the reference sound; a newer audition voids an older one. */
export function soundVoicing(v: Voicing, tuning: Tuning, how: "strum" | "arpeggio"): void {
  const notes = how === "strum" ? strumNotes(v, tuning) : arpeggioNotes(v, tuning);
  referenceSound.audition(notes, true).catch((error) => log.error("chords", error));
}

export function soundString(key: number, string: number): void {
  referenceSound.hearString(key, string).catch((error) => log.error("chords", error));
}
