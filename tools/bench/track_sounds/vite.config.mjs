// Bundles the track sounds benchmark, with alphaTab, into one file that node runs.
// Run from ui/: vite build --config ../tools/bench/tab_load/vite.config.mjs
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const ui = fileURLToPath(new URL("../../../ui/", import.meta.url));

export default {
  configFile: false,
  logLevel: "warn",
  resolve: { alias: { "@coderline/alphatab": `${ui}node_modules/@coderline/alphatab` } },
  ssr: { noExternal: true },
  build: {
    ssr: `${here}track_sounds_bench.ts`,
    outDir: process.env.CHORDOVA_BENCH_OUT ?? `${here}../../../build/track_sounds_bench`,
    emptyOutDir: false,
    rolldownOptions: { output: { entryFileNames: "track_sounds_bench.mjs" } },
  },
};
