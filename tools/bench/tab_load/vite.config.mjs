// Bundles the tab load benchmark, with alphaTab, into one file that node runs.
// Run from ui/: vite build --config ../tools/bench/tab_load/vite.config.mjs
import { benchBundle } from "../common/bench_bundle.mjs";

export default benchBundle(import.meta.url, "tab_load_bench", ["@coderline/alphatab"]);
