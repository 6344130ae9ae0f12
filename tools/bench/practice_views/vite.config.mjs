// Bundles the page side of the practice views benchmark into one script that
// the benchmark adds to a blank Chromium page.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default {
  configFile: false,
  logLevel: "warn",
  build: {
    outDir: process.env.CHORDOVA_BENCH_OUT ?? `${here}../../../build/practice_views_bench`,
    emptyOutDir: false,
    minify: true,
    lib: { entry: `${here}practice_views_page.ts`, formats: ["iife"], name: "practiceViewsBench", fileName: () => "practice_views_page.js" },
  },
};
