// The played passes of a score's bars and the metronome's clicks over them.
// Kept apart from the MIDI generator, so that the shell's transport reads
// them without loading alphaTab.
import type { model } from "@coderline/alphatab";

/** One played pass of a bar, in ticks. */
export interface Pass {
  bar: number;
  start: number;
  end: number;
}
export type Click = [number, boolean];

/** Beat length and bar start of a pass; a signature of zero or less counts as 4/4. */
export function beatOfBar(pass: Pass, bar: model.MasterBar): { beat: number; barStart: number } {
  let n = bar.timeSignatureNumerator;
  let d = bar.timeSignatureDenominator;
  if (!(n > 0 && d > 0)) {
    n = 4;
    d = 4;
  }
  const beat = d === 8 && n > 3 && n % 3 === 0 ? 1440 : 3840 / d;
  const barLength = (n * 3840) / d;
  return { beat, barStart: bar.isAnacrusis ? pass.end - barLength : pass.start };
}

export function clicks(passes: Pass[], bars: model.MasterBar[]): Click[] {
  const out: Click[] = [];
  for (const pass of passes) {
    const { beat, barStart } = beatOfBar(pass, bars[pass.bar]);
    for (let tick = barStart; tick < pass.end - 0.5; tick += beat) {
      if (tick >= pass.start - 0.5) out.push([Math.round(tick), tick === barStart]);
    }
  }
  return out;
}
