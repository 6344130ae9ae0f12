// Vite plugin behind `import("virtual:licences")`: the licence list of what
// the interface ships, made at build time from the installed packages (every
// dependency that is not a development tool) and the shipped font.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const ID = "virtual:licences";
const RESOLVED = "\0" + ID;

function sourceOf(manifest) {
  const repository = typeof manifest.repository === "string" ? manifest.repository : manifest.repository?.url;
  return (repository ?? manifest.homepage ?? "").replace(/^git\+/, "").replace(/\.git$/, "");
}

function licenceTexts(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder)
    .filter((name) => /^(licen[cs]e|copying|notice)/i.test(name))
    .sort()
    .map((name) => readFileSync(join(folder, name), "utf8").trim());
}

export function buildLicenceList(root) {
  const lock = JSON.parse(readFileSync(join(root, "package-lock.json"), "utf8"));
  const texts = [];
  const textIndex = (text) => {
    let at = texts.indexOf(text);
    if (at < 0) at = texts.push(text) - 1;
    return at;
  };
  const parts = [];
  for (const [path, entry] of Object.entries(lock.packages)) {
    if (!path.startsWith("node_modules/") || entry.dev || entry.optional) continue;
    const folder = join(root, path);
    const manifest = JSON.parse(readFileSync(join(folder, "package.json"), "utf8"));
    parts.push({
      name: manifest.name,
      version: manifest.version,
      licence: manifest.license ?? "",
      source: sourceOf(manifest),
      kind: "software",
      pack: null,
      texts: licenceTexts(folder).map(textIndex),
    });
  }
  const fontFolder = join(root, "node_modules/@coderline/alphatab/dist/font");
  if (existsSync(join(fontFolder, "Bravura-OFL.txt"))) {
    parts.push({
      name: "Bravura",
      version: "",
      licence: "OFL-1.1",
      source: "https://github.com/steinbergmedia/bravura",
      kind: "software",
      pack: null,
      texts: [textIndex(readFileSync(join(fontFolder, "Bravura-OFL.txt"), "utf8").trim())],
    });
  }
  parts.sort((a, b) => a.name.localeCompare(b.name));
  return { parts, texts };
}

export function licences(root) {
  return {
    name: "chordova-licences",
    resolveId(id) {
      return id === ID ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      return `export default ${JSON.stringify(buildLicenceList(root))};`;
    },
  };
}
