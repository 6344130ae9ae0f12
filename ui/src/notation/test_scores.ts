// Small scores for the notation tests, written in alphaTex (tests only).
import { importer, model, Settings } from "@coderline/alphatab";

export function scoreFromTex(text: string): model.Score {
  const reader = new importer.AlphaTexImporter();
  reader.initFromString(text, new Settings());
  return reader.readScore();
}

/** Every beat of the first staff, bar by bar. */
export function beatsOf(score: model.Score, track = 0): model.Beat[][] {
  return score.tracks[track].staves[0].bars.map((bar) => bar.voices.flatMap((voice) => voice.beats));
}
