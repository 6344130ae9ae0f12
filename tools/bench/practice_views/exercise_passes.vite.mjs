// Bundles the exercise piece benchmark, with alphaTab, into one module for Chromium.
// Run from ui/: vite build --config ../tools/bench/practice_views/exercise_passes.vite.mjs
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const ui = fileURLToPath(new URL("../../../ui/", import.meta.url));

export default {
  configFile: false,
  logLevel: "warn",
  resolve: { alias: { "@coderline/alphatab": `${ui}node_modules/@coderline/alphatab` } },
  build: {
    outDir: process.env.CHORDOVA_BENCH_OUT ?? `${here}../../../build/practice_views`,
    emptyOutDir: false,
    minify: false,
    lib: { entry: `${here}exercise_passes_bench.ts`, formats: ["es"], fileName: () => "exercise_passes_bench.js" },
    rolldownOptions: { output: { codeSplitting: false } },
  },
};
