// The interface's form of a tuning. The table of shipped tunings lives with the
// tuning editor; theory code needs only this shape.

export type Instrument = "guitar" | "bass" | "ukulele" | "banjo" | "mandolin";

export interface Tuning {
  id: string;
  instrument: Instrument | string;
  name: string;
  /** MIDI pitches, string 0 first. */
  strings: readonly number[];
  flats?: boolean;
  /** A string that can only sound open (the banjo's drone string), or null. */
  short?: number | null;
  others?: readonly string[];
  common?: boolean;
}

/** Standard guitar tuning, E2 A2 D3 G3 B3 E4. */
export const STANDARD_STRINGS: readonly number[] = [40, 45, 50, 55, 59, 64];
