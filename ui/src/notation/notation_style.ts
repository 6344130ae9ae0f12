// The file's engraving preferences folded into one NotationStyle.
import type { NotationStyle, RhythmPlacement } from "./model";
import type { StylePair, StyleValue } from "./stylesheet_reader";

const SPAN_FIELDS = ["palmMute", "letRing", "rasgueado", "pickScrape"] as const;

/** The last value a key has in the stylesheet, as a map of it would hold. */
function lastValues(pairs: StylePair[]): Map<string, StyleValue> {
  const values = new Map<string, StyleValue>();
  for (const { key, value } of pairs) values.set(key, value);
  return values;
}

export function notationStyle(pairs: StylePair[] | null): NotationStyle {
  const style: NotationStyle = {
    clefEveryLine: true,
    flatBeams: false,
    flatDrumBeams: true,
    barLinesThrough: false,
    bendsOnStaff: true,
    dynamics: true,
    dottedTempo: true,
    stemsToFrets: true,
    rhythm: ["below", "below", "above", "above"],
    multirests: true,
    circles: true,
    barNumbers: "all",
    beamsOverRests: false,
    tupletBrackets: true,
    spansOverRests: { palmMute: true, letRing: true, rasgueado: true, pickScrape: true },
  };
  if (!pairs) return { ...style, multirests: false, dynamics: false, dottedTempo: false };
  const values = lastValues(pairs);
  const flag = (key: string, fallback: boolean): boolean => {
    const value = values.get(key);
    return typeof value === "boolean" ? value : fallback;
  };
  style.clefEveryLine = flag("Global/showClefAtEachSystemStart", style.clefEveryLine);
  style.flatBeams = flag("StandardNotation/forceHorizontalBeam", style.flatBeams);
  style.flatDrumBeams = flag("StandardNotation/forceHorizontalBeamForDrums", style.flatDrumBeams);
  style.barLinesThrough = flag("System/ExtendedBarLines", style.barLinesThrough);
  style.bendsOnStaff = flag("StandardNotation/drawBends", style.bendsOnStaff);
  style.dynamics = !flag("StandardNotation/hideDynamics", !style.dynamics);
  style.stemsToFrets = flag("TablatureNotation/extendRhythmicInTablature", style.stemsToFrets);
  style.multirests = flag("Global/allowMultirests", style.multirests);
  style.circles = flag("TablatureNotation/circleAroundHalfAndWhole", style.circles);
  style.beamsOverRests = flag("TablatureNotation/ShowBeamsForRest", style.beamsOverRests);
  style.tupletBrackets = flag("Global/ShowTupletBracket", style.tupletBrackets);
  const placements: RhythmPlacement[] = ["none", "below", "above"];
  style.rhythm = style.rhythm.map((fallback, i) => {
    const value = values.get(`TablatureNotation/tabRhythmPlacementVoice${i + 1}`);
    return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 2 ? placements[value] : fallback;
  });
  const numbers = values.get("System/barIndexDrawType");
  if (numbers === 0) style.barNumbers = "all";
  else if (numbers === 1) style.barNumbers = "lineStart";
  else if (numbers === 2) style.barNumbers = "none";
  for (const field of SPAN_FIELDS) {
    const ending = `${field}ExtendSymbolLinesOnRest`.toLowerCase();
    const found = pairs.find((p) => typeof p.value === "boolean" && p.key.toLowerCase().endsWith(ending));
    if (found) style.spansOverRests[field] = found.value as boolean;
  }
  return style;
}
