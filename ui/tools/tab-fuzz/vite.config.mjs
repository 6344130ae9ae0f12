// Bundles the tab fuzzer, with alphaTab, into one file that node runs.
// Run from ui/: vite build --config tools/tab-fuzz/vite.config.mjs
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default {
  configFile: false,
  logLevel: "warn",
  resolve: { alias: { "@coderline/alphatab": `${here}../../node_modules/@coderline/alphatab` } },
  ssr: { noExternal: true },
  build: {
    ssr: `${here}tab_fuzz.ts`,
    outDir: process.env.CHORDOVA_FUZZ_OUT ?? `${here}../../../build/tab-fuzz`,
    emptyOutDir: false,
    rolldownOptions: { output: { entryFileNames: "tab_fuzz.mjs" } },
  },
};
