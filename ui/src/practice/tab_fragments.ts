// Nineteen small tab fragments for the pictures of tabs, ordered by name.
// A column lists the six strings from the highest: "." is silent, digits and
// a–c (10–12) are frets; "|" is a bar line.
const SOURCES: Record<string, string> = {
  "arpeggio-a-minor": "....0. ...1.. ..2... ...1.. |  ....0. ...1.. ..2... .2....",
  "blues-turnaround": ".....5 ....7. ...5.. ..7... | ...6.. ..5... .7.... 5.....",
  "bend-and-release": "..7... ..9... ..9... | ..7... .a.... .a.... .8....",
  "boogie-shuffle": ".....0 ....2. .....0 ....4. | .....0 ....2. .....0 ....4.",
  "chord-c-g-am": "0123.. 0003.2 | 0122.. 0210..",
  "descending-run": "5..... 8..... .5.... .8.... | ..5... ..7... ...5.. ...7..",
  "double-stops": "57.... 68.... | 57.... 46....",
  "fingerstyle-pattern": "0....3 .1.... ..0... .1.... | 0...3. .1.... ..0... .1....",
  "hammer-on-pull-off": ".5.... .7.... .5.... | ..5... ..7... ..5...",
  "legato-triplets": "57.... 8..... 75.... | .58... .8.... .5....",
  "octave-shapes": "..7.5. ..9.7. | ...7.5 ...9.7",
  "palm-muted-chug": ".....0 .....0 ....22 .....0 | .....0 ....33 .....0 ....55",
  "pentatonic-box": ".....5 .....8 ....5. ....7. | ...5.. ...7.. ..5... ..7...",
  "power-chords": "....53 ....53 | ...53. ...75.",
  "slide-up": "...5.. ...7.. | ...9.. ...a..",
  "sweep-shape": "..5... .5.... 5..... .5.... | ..5... ...7.. ....7.",
  "tapping-lick": "c..... 5..... 8..... | c..... 5..... 8.....",
  "travis-picking": "...2.3 ..0... .1..3. ..0... | ...2.3 ..0... .1..3.",
  "vibrato-note": "..7... ..7... | ..9... ..9...",
};

const fret = (ch: string): number | null => (ch === "." ? null : "0123456789abc".indexOf(ch));

export interface TabFragment {
  name: string;
  columns: (number | null)[][];
  /** Bar lines, after that many columns. */
  bars: number[];
}

export const TAB_FRAGMENTS: readonly TabFragment[] = Object.keys(SOURCES)
  .sort()
  .map((name) => {
    const columns: (number | null)[][] = [];
    const bars: number[] = [];
    for (const part of SOURCES[name].split(/\s+/)) {
      if (part === "|") bars.push(columns.length + 0.5);
      else if (part) columns.push([...part].map(fret));
    }
    return { name, columns, bars };
  });
