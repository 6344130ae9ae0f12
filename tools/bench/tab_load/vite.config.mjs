// Bundles the tab load benchmark, with alphaTab, into one file that node runs.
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
    ssr: `${here}tab_load_bench.ts`,
    outDir: process.env.CHORDOVA_BENCH_OUT ?? `${here}../../../build/tab_load_bench`,
    emptyOutDir: false,
    rolldownOptions: { output: { entryFileNames: "tab_load_bench.mjs" } },
  },
};
