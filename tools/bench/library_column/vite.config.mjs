// Bundles the library column benchmark, with match-sorter, into one file that node runs.
// Run from ui/: vite build --config ../tools/bench/library_column/vite.config.mjs
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const ui = fileURLToPath(new URL("../../../ui/", import.meta.url));

export default {
  configFile: false,
  logLevel: "warn",
  resolve: { alias: { "match-sorter": `${ui}node_modules/match-sorter` } },
  ssr: { noExternal: true },
  build: {
    ssr: `${here}library_column_bench.ts`,
    outDir: process.env.CHORDOVA_BENCH_OUT ?? `${here}../../../build/library_column_bench`,
    emptyOutDir: false,
    rolldownOptions: { output: { entryFileNames: "library_column_bench.mjs" } },
  },
};
