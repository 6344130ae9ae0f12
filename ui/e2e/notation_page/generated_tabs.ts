// Tabs of any length for the notation benchmark, written in alphaTex: a few
// kinds of bar (eighths, chords with a hammer-on, sixteenths, a held chord
// with a rest) repeated with moving frets and a repeat every sixteen bars.
import { importer, model, Settings } from "@coderline/alphatab";

const BARS = [
  (f: number) => `:8 ${f}.6 ${f + 2}.5 ${f + 2}.4 ${f}.6 ${f + 2}.5 ${f + 2}.4 ${f}.6 ${f + 2}.5`,
  (f: number) => `:4 (${f}.6 ${f + 2}.5 ${f + 2}.4) (${f + 3}.6 ${f + 5}.5) :8 ${f + 7}.3{h} ${f + 5}.3 :4 ${f + 5}.4{pm}`,
  (f: number) => `:16 ${f + 5}.2 ${f + 7}.2 ${f + 8}.2 ${f + 7}.2 ${f + 5}.2 ${f + 7}.2 ${f + 8}.2 ${f + 7}.2 :4 (${f + 5}.1 ${f + 5}.2) ${f + 7}.1`,
  (f: number) => `:2 (${f}.6 ${f + 2}.5 ${f + 2}.4 ${f + 1}.3 ${f}.2 ${f}.1) :4 r ${f + 3}.6`,
];

export function generatedTex(bars: number): string {
  const out: string[] = [];
  for (let i = 0; i < bars; i++) {
    const open = i % 16 === 0 && i + 16 <= bars ? String.raw`\ro ` : "";
    const close = i % 16 === 15 ? String.raw`\rc 2 ` : "";
    out.push(open + close + BARS[i % BARS.length]((i * 3) % 10));
  }
  return String.raw`\title "Generated" \track "Guitar" ` + out.join(" | ");
}

export function generatedScore(bars: number): model.Score {
  const reader = new importer.AlphaTexImporter();
  reader.initFromString(generatedTex(bars), new Settings());
  return reader.readScore();
}
