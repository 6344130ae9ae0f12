// Tabs whose lines the browser proofs lay out, below the test data's guitarpro folder:
// a long piece of nine tracks, an old format, repeats with endings, changing
// time signatures and a .gpx of several tracks with its own stylesheet.
export const LAYOUT_FILES = [
  "guitarpro5/canon.gp5",
  "guitarpro4/fade-to-black.gp4",
  "guitarpro5/repeat-close-alternate-endings.gp5",
  "guitarpro5/time-signatures.gp5",
  "guitarpro6/layout-configuration-multi-track-all.gpx",
];
