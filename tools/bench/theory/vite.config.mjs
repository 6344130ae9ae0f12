// Bundles the theory benchmark, with tonal, into one file that node runs.
// Run from ui/: vite build --config ../tools/bench/theory/vite.config.mjs
import { benchBundle } from "../common/bench_bundle.mjs";

export default benchBundle(import.meta.url, "theory_bench", ["tonal"]);
