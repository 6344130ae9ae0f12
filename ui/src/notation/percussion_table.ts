// The built-in drum articulations by Guitar Pro articulation number: staff line
// (half spaces down from the top line), heads for black, half and whole note
// values, and an optional technique glyph with its placement.
import type { DrumArticulation, Placement } from "./model";

type Heads = [string | null, string | null, string | null];
type Row = [number, number, Heads, [string, Placement]?];

const PLAIN: Heads = ["noteheadBlack", "noteheadHalf", "noteheadWhole"];
const X: Heads = ["noteheadXBlack", "noteheadXBlack", "noteheadXBlack"];
const X_FILLED: Heads = ["noteheadXBlack", "noteheadXHalf", "noteheadXWhole"];
const HEAVY_X: Heads = ["noteheadHeavyX", "noteheadHeavyX", "noteheadHeavyX"];
const HEAVY_X_HAT: Heads = ["noteheadHeavyXHat", "noteheadHeavyXHat", "noteheadHeavyXHat"];
const TRIANGLE: Heads = ["noteheadTriangleUpBlack", "noteheadTriangleUpHalf", "noteheadTriangleUpWhole"];
const TRIANGLE_BLACK: Heads = ["noteheadTriangleUpBlack", "noteheadTriangleUpBlack", "noteheadTriangleUpBlack"];
const DIAMOND: Heads = ["noteheadDiamondWhite", "noteheadDiamondWhite", "noteheadDiamondWhite"];
const BLACK: Heads = ["noteheadBlack", "noteheadBlack", "noteheadBlack"];
const same = (name: string): Heads => [name, name, name];
const NONE: Heads = [null, null, null];

const PARENTHESIS: [string, Placement] = ["noteheadParenthesis", "inside"];
const UP_BOW_OUTSIDE: [string, Placement] = ["stringsUpBow", "outside"];
const STACCATO_OUTSIDE: [string, Placement] = ["articStaccatoAbove", "outside"];
const CYMBAL_EDGE: [string, Placement] = ["pictEdgeOfCymbal", "above"];

export const PERCUSSION_ROWS: readonly Row[] = [
  [35, 8, PLAIN], [36, 7, PLAIN], [38, 3, PLAIN], [39, 3, PLAIN], [40, 3, PLAIN], [41, 5, PLAIN], [43, 6, PLAIN],
  [45, 5, PLAIN], [47, 4, PLAIN], [48, 2, PLAIN], [50, 1, PLAIN], [58, 28, PLAIN], [60, -4, PLAIN], [61, -7, PLAIN],
  [63, 14, PLAIN], [64, 17, PLAIN], [65, 9, PLAIN], [66, 10, PLAIN], [67, 11, PLAIN], [68, 12, PLAIN], [69, 23, PLAIN],
  [70, -12, PLAIN], [71, -17, PLAIN], [72, -11, PLAIN], [73, 38, PLAIN], [74, 37, PLAIN], [75, 20, PLAIN],
  [79, 30, PLAIN], [81, 27, PLAIN], [82, -23, PLAIN], [83, -20, PLAIN], [84, -18, PLAIN], [85, 21, PLAIN],
  [86, 36, PLAIN], [114, 25, PLAIN], [115, 18, PLAIN], [119, -14, PLAIN],
  [62, 19, PLAIN, PARENTHESIS], [104, -5, PLAIN, PARENTHESIS], [106, -8, PLAIN, PARENTHESIS], [109, 15, PLAIN, PARENTHESIS],
  [117, 22, PLAIN, UP_BOW_OUTSIDE], [118, -13, PLAIN, UP_BOW_OUTSIDE], [120, -15, PLAIN, UP_BOW_OUTSIDE],
  [122, -24, PLAIN, UP_BOW_OUTSIDE], [123, -19, PLAIN, UP_BOW_OUTSIDE],
  [30, -3, X], [33, 3, X], [37, 3, X], [42, -1, X], [44, 9, X], [51, 0, X], [55, -2, X], [78, 29, X], [105, -6, X],
  [107, -16, X], [108, 16, X], [110, 13, X], [113, -7, X], [116, 24, X], [126, 2, X],
  [59, 2, X, CYMBAL_EDGE], [93, 0, X, CYMBAL_EDGE],
  [29, 2, X, STACCATO_OUTSIDE], [94, 0, X, STACCATO_OUTSIDE], [95, -2, X, STACCATO_OUTSIDE],
  [80, 26, X, PARENTHESIS], [87, 35, X, PARENTHESIS],
  [100, 1, X_FILLED], [101, 0, X_FILLED], [103, -1, X_FILLED],
  [49, -2, HEAVY_X], [57, -1, HEAVY_X], [97, -2, HEAVY_X, STACCATO_OUTSIDE], [98, -1, HEAVY_X, STACCATO_OUTSIDE],
  [52, -3, HEAVY_X_HAT], [96, -3, HEAVY_X_HAT],
  [56, 0, TRIANGLE], [99, 1, TRIANGLE], [102, -1, TRIANGLE],
  [54, 3, TRIANGLE_BLACK], [76, -10, TRIANGLE_BLACK], [77, -9, TRIANGLE_BLACK],
  [111, 2, TRIANGLE_BLACK, ["stringsUpBow", "above"]], [112, 1, TRIANGLE_BLACK, ["stringsDownBow", "above"]],
  [53, 0, DIAMOND], [91, 3, DIAMOND], [127, 2, DIAMOND],
  [92, -1, same("noteheadCircleSlash")], [46, -1, same("noteheadCircleX")], [31, 3, same("noteheadSlashedBlack2")],
  [34, 3, BLACK],
  [124, -21, NONE, ["guitarGolpe", "below"]], [125, -22, NONE, ["guitarGolpe", "above"]],
];

function articulationOf(row: Row): DrumArticulation {
  const [, line, [black, half, whole], technique] = row;
  return {
    line,
    heads: { black, half, whole },
    technique: technique ? { symbol: technique[0], placement: technique[1] } : null,
  };
}

/** Articulation number to its built-in articulation. */
export const PERCUSSION_TABLE: ReadonlyMap<number, DrumArticulation> = new Map(
  PERCUSSION_ROWS.map((row) => [row[0], articulationOf(row)]),
);
