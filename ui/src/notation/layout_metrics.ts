// The renderer's metrics, in layout units (points at zoom 1) unless said otherwise.

export const TAB_METRICS = {
  stringGap: 12, fretSize: 13, graceFretSize: 9, barNumberSize: 8, labelSize: 11, sectionSize: 13, tupletSize: 10,
  fretPad: 3, fretClip: 3, harmonicSize: 9, harmonicGap: 1.5, multirestWidth: 110, multirestBar: 4, brushRoom: 7,
  unit: 34, bendLength: 12, shortestPower: 0.1, rhythmPower: 0.5, barStart: 10, barEnd: 6, timeSigPad: 4,
  timeSigScale: 0.5, repeatGap: 3, repeatDot: 1.6, thinLine: 1, thickLine: 3, musicSize: 24, spanEnd: 2,
  slideWidth: 6, slideRise: 5, slideLine: 1.3, arcGap: 3, tempoNoteDrop: 4, articulationSize: 26, whammyScale: 7,
  vibratoSize: 36, stemGap: 7, halfStemGap: 18, stemBelow: 26, beamThickness: 3.5, beamGap: 2.5, partialBeam: 7,
  voiceGap: 8, markGap: 2, staffGap: 12, rowGap: 3, betweenRows: 2, lineGap: 24,
} as const;

/** Standard notation, in staff spaces except `space`, `staveGap` and `braceGap` (units). */
export const NOTATION_METRICS = {
  space: 8, grace: 0.65, stem: 3.5, shortestStem: 2.5, beamRise: 1, beamThickness: 0.5, beamGap: 0.25,
  ledgerExtension: 0.4, accidentalGap: 0.3, accidentalColumnGap: 0.15, dotGap: 0.5, dotStep: 0.6, headerStart: 0.8,
  headerGap: 1, changedClef: 0.75, staveGap: 16, braceGap: 4,
} as const;

/** The music font size of standard notation. */
export const NOTATION_MUSIC_SIZE = 4 * NOTATION_METRICS.space;
