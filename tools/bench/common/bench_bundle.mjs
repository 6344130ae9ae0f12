// The Vite configuration that bundles one benchmark of the interface's code,
// with the packages it names taken from ui/node_modules, into one file that
// node runs: <CHORDOVA_BENCH_OUT>/<name>.mjs.
import { fileURLToPath } from "node:url";

export function benchBundle(configUrl, name, packages) {
  const here = fileURLToPath(new URL(".", configUrl));
  const ui = fileURLToPath(new URL("../../../ui/", import.meta.url));
  return {
    configFile: false,
    logLevel: "warn",
    resolve: { alias: Object.fromEntries(packages.map((p) => [p, `${ui}node_modules/${p}`])) },
    ssr: { noExternal: true },
    build: {
      ssr: `${here}${name}.ts`,
      outDir: process.env.CHORDOVA_BENCH_OUT ?? `${here}../../../build/${name}`,
      emptyOutDir: false,
      rolldownOptions: { output: { entryFileNames: `${name}.mjs` } },
    },
  };
}
