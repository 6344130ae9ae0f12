// Bundles the theory benchmark, with tonal, into one file that node runs.
// Run from ui/: vite build --config ../tools/bench/theory/vite.config.mjs
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const ui = fileURLToPath(new URL("../../../ui/", import.meta.url));

export default {
  configFile: false,
  logLevel: "warn",
  resolve: { alias: { tonal: `${ui}node_modules/tonal` } },
  ssr: { noExternal: true },
  build: {
    ssr: `${here}theory_bench.ts`,
    outDir: process.env.CHORDOVA_BENCH_OUT ?? `${here}../../../build/theory_bench`,
    emptyOutDir: false,
    rolldownOptions: { output: { entryFileNames: "theory_bench.mjs" } },
  },
};
