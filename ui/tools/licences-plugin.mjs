// Vite plugin behind `import("virtual:licences")`: the licence list of what
// Chordova ships, made at build time from the interface's installed packages
// (every dependency that is not a development tool), the shipped font, the
// Debian packages the program links or compiles in (tools/debian-parts.txt,
// with each package's copyright file) and the shipped sound packs.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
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

/** The lines of debian-parts.txt as {kind, package, licence, name}. */
export function readDebianParts(text) {
  const parts = [];
  for (const raw of text.split("\n")) {
    const line = raw.replace(/#.*/, "").trim();
    if (line === "") continue;
    const [fields, shownName] = line.split(/\s+--\s+/);
    const [kind, pkg, ...licence] = fields.split(/\s+/);
    if (kind !== "software" && kind !== "sound") throw new Error(`debian-parts.txt: unknown kind ${kind}`);
    parts.push({ kind, package: pkg, licence: licence.join(" "), name: shownName?.trim() || pkg });
  }
  return parts;
}

/** The licence of the copyright file's `Files: *` paragraph, when the file is machine-readable. */
export function copyrightLicence(text) {
  if (!text.startsWith("Format:")) return "";
  const paragraphs = text.split(/\n\s*\n/);
  const all = paragraphs.find((p) => /^Files:\s*\*\s*$/m.test(p));
  const line = all?.match(/^License:[ \t]*(.+)$/m);
  return line ? line[1].trim() : "";
}

function dpkgFacts(pkg) {
  const out = execFileSync("dpkg-query", ["-W", "-f=${Version}\t${Homepage}", pkg], { encoding: "utf8" });
  const [version, homepage] = out.split("\t");
  return { version: version ?? "", source: homepage ?? "" };
}

function debianEntries(root, textIndex, options) {
  const listFile = options.debianParts ?? join(root, "tools/debian-parts.txt");
  if (!existsSync(listFile)) return [];
  const docRoot = options.docRoot ?? "/usr/share/doc";
  const facts = options.packageFacts ?? dpkgFacts;
  return readDebianParts(readFileSync(listFile, "utf8")).map((part) => {
    const file = join(docRoot, part.package, "copyright");
    if (!existsSync(file)) throw new Error(`the licence list needs ${file}: install ${part.package}`);
    const text = readFileSync(file, "utf8").trim();
    const { version, source } = facts(part.package);
    return {
      name: part.name,
      version,
      licence: part.licence || copyrightLicence(text) || "see the copyright text",
      source,
      kind: part.kind,
      pack: null,
      texts: [textIndex(text)],
    };
  });
}

function packEntries(textIndex, options, root) {
  const folder = options.packsFolder ?? join(root, "../resources/packs");
  if (!existsSync(folder)) return [];
  const entries = [];
  for (const name of readdirSync(folder).sort()) {
    const packFolder = join(folder, name);
    if (!statSync(packFolder).isDirectory()) continue;
    let manifest;
    try {
      manifest = JSON.parse(readFileSync(join(packFolder, "pack.json"), "utf8").replace(/^\uFEFF/, ""));
    } catch {
      continue; // a pack without a readable manifest is broken and not shipped as such
    }
    if (typeof manifest?.id !== "string" || typeof manifest.name !== "string") continue;
    entries.push({
      name: manifest.name,
      version: typeof manifest.version === "string" ? manifest.version : "",
      licence: typeof manifest.licence === "string" ? manifest.licence : "",
      source: "",
      kind: "sound",
      pack: manifest.id,
      texts: licenceTexts(packFolder).map(textIndex),
    });
  }
  return entries;
}

export function buildLicenceList(root, options = {}) {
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
  parts.push(...debianEntries(root, textIndex, options));
  parts.sort((a, b) => a.name.localeCompare(b.name));
  // Sounds first, as the screen shows them; each group by name.
  const sounds = [...packEntries(textIndex, options, root), ...parts.filter((p) => p.kind === "sound")];
  return { parts: [...sounds, ...parts.filter((p) => p.kind === "software")], texts };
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
