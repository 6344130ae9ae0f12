// Turns the interface's build output into a C++ source: every file stored as a
// plain Brotli stream, sorted by key, with the SHA-256 hashes of the scripts
// and of each HTML document's inline scripts for the security policy.
//
//   node embed-assets.mjs <build output folder> <generated .cpp>
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const [root, outFile] = process.argv.slice(2);
if (!root || !outFile) {
  console.error("usage: embed-assets.mjs <dist> <out.cpp>");
  process.exit(2);
}

function walk(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const sha256 = (bytes) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
const textual = /\.(html|js|mjs|css|json|svg|txt)$/;

const files = walk(root)
  .map((path) => ({ key: "/" + relative(root, path).split(sep).join("/"), bytes: readFileSync(path) }))
  .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
function refuse(message) {
  console.error(`embed-assets: ${message}`);
  process.exit(1);
}
if (!files.some((f) => f.key === "/index.html")) refuse(`${root} has no index.html`);
// The security policy allows no data: address, and the table ships no
// source maps; either in the output means the build is misconfigured.
const dataAddress = {
  html: /\b(?:src|href)\s*=\s*["']?\s*data:/i,
  css: /url\(\s*["']?\s*data:/i,
  js: /["'`]data:[\w.+-]+\/[\w.+-]+[;,]/i,
};
for (const f of files) {
  if (!/^\/[A-Za-z0-9._\/-]+$/.test(f.key)) refuse(`unexpected file name ${f.key}`);
  if (f.key.endsWith(".map")) refuse(`${f.key} is a source map`);
  const kind = f.key.match(/\.(html|css|m?js)$/)?.[1].replace("mjs", "js");
  if (!kind) continue;
  const text = f.bytes.toString("utf8");
  if (dataAddress[kind].test(text)) refuse(`${f.key} uses a data: address`);
  if (kind !== "html" && /[#@]\s*sourceMappingURL=/.test(text)) refuse(`${f.key} names a source map`);
}

// Scripts the entry document loads come first (the interface program), then
// the others (modules loaded on demand) by name.
const entryHtml = files.find((f) => f.key === "/index.html").bytes.toString("utf8");
const entryScripts = [...entryHtml.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
const scripts = files.filter((f) => /\.m?js$/.test(f.key));
scripts.sort((a, b) => {
  const ia = entryScripts.indexOf(a.key), ib = entryScripts.indexOf(b.key);
  if (ia !== ib) return (ia < 0 ? Infinity : ia) - (ib < 0 ? Infinity : ib);
  return a.key < b.key ? -1 : 1;
});

const inlineHashes = files
  .filter((f) => f.key.endsWith(".html"))
  .map((f) => {
    const html = f.bytes.toString("utf8");
    const inline = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)]
      .filter((m) => !/\bsrc=/.test(m[1]))
      .map((m) => sha256(Buffer.from(m[2], "utf8")));
    return { key: f.key, hashes: inline };
  });

const cString = (s) => JSON.stringify(s);
const lines = [
  "// Generated from the interface's build output by ui/tools/embed-assets.mjs. Do not edit.",
  '#include "ui/asset_table.h"',
  "",
  "namespace chordova::ui {",
  "namespace {",
  "",
];
files.forEach((f, i) => {
  const stored = brotliCompressSync(f.bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: textual.test(f.key) ? constants.BROTLI_MODE_TEXT : constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_SIZE_HINT]: f.bytes.length,
    },
  });
  lines.push(`// ${f.key}: ${f.bytes.length} bytes, ${stored.length} stored`);
  lines.push(`const unsigned char k${i}[] = {`);
  for (let at = 0; at < stored.length; at += 32) {
    lines.push(Array.from(stored.subarray(at, at + 32)).join(",") + ",");
  }
  lines.push("};");
});
lines.push("", "const AssetEntry kEntries[] = {");
files.forEach((f, i) => lines.push(`    {${cString(f.key)}, {k${i}, sizeof k${i}}},`));
lines.push("};", "", "const std::string_view kScriptHashes[] = {");
scripts.forEach((f) => lines.push(`    ${cString(sha256(f.bytes))},  // ${f.key}`));
if (scripts.length === 0) lines.push('    "",');
lines.push("};");
inlineHashes.forEach((d, i) => {
  lines.push(`const std::string_view kInline${i}[] = {${d.hashes.map(cString).join(", ")}${d.hashes.length ? "" : '""'}};`);
});
lines.push("const DocumentHashes kDocuments[] = {");
inlineHashes.forEach((d, i) =>
  lines.push(`    {${cString(d.key)}, std::span<const std::string_view>(kInline${i}, ${d.hashes.length})},`),
);
lines.push(
  "};",
  "",
  "}  // namespace",
  "",
  "std::span<const AssetEntry> asset_entries() { return kEntries; }",
  `std::span<const std::string_view> script_hashes() { return std::span<const std::string_view>(kScriptHashes, ${scripts.length}); }`,
  "std::span<const DocumentHashes> inline_script_hashes() { return kDocuments; }",
  "",
  "}  // namespace chordova::ui",
  "",
);

mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, lines.join("\n"));
