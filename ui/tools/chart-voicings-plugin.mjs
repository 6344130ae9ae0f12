// Serves "virtual:chart-voicings": the chart's first voicings in standard
// guitar tuning, worked out once per build by the interface's own search.
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const generator = fileURLToPath(new URL("../src/theory/chart_voicing_table.ts", import.meta.url));

export function chartVoicings() {
  const id = "virtual:chart-voicings";
  let table;
  return {
    name: "chordova-chart-voicings",
    resolveId: (source) => (source === id ? `\0${id}` : undefined),
    async load(loaded) {
      if (loaded !== `\0${id}`) return undefined;
      if (!table) {
        // Its own Vite, without this config: the generator is plain TypeScript.
        const { module } = await runnerImport(generator, { configFile: false, logLevel: "silent" });
        table = module.chartVoicingTable();
      }
      return `export default ${JSON.stringify(table)};`;
    },
  };
}
