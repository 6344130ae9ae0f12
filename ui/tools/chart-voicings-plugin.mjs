// Serves "virtual:chart-voicings": the chart's first voicings in standard
// guitar tuning, worked out by the interface's own search whenever the module
// is loaded; the search's files are watched, so a dev server makes it anew.
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const generator = fileURLToPath(new URL("../src/theory/chart_voicing_table.ts", import.meta.url));

export function chartVoicings() {
  const id = "virtual:chart-voicings";
  return {
    name: "chordova-chart-voicings",
    resolveId: (source) => (source === id ? `\0${id}` : undefined),
    async load(loaded) {
      if (loaded !== `\0${id}`) return undefined;
      // Its own Vite, without this config: the generator is plain TypeScript.
      const { module, dependencies } = await runnerImport(generator, { configFile: false, logLevel: "silent" });
      for (const file of [generator, ...dependencies]) this.addWatchFile(file);
      return `export default ${JSON.stringify(module.chartVoicingTable())};`;
    },
  };
}
