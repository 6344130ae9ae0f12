// Checks that the licence list names every Debian package whose library the
// executable links: each NEEDED entry of the program, found through ldd and
// dpkg, must have its package in tools/debian-parts.txt.
//   node tools/check-linked-licences.mjs <executable>
import { execFileSync } from "node:child_process";
import { readFileSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { readDebianParts } from "./licences-plugin.mjs";

const executable = process.argv[2];
if (!executable) throw new Error("name the executable");

const needed = execFileSync("readelf", ["-d", executable], { encoding: "utf8" })
  .split("\n")
  .map((line) => /\(NEEDED\)\s+Shared library: \[(.+)\]/.exec(line)?.[1])
  .filter(Boolean);
const paths = new Map();
for (const line of execFileSync("ldd", [executable], { encoding: "utf8" }).split("\n")) {
  const found = /^\s*(\S+) => (\S+)/.exec(line);
  if (found) paths.set(found[1], found[2]);
}

function packageOf(path) {
  for (const candidate of new Set([path, realpathSync(path), path.replace(/^\/lib\//, "/usr/lib/"), path.replace(/^\/usr\/lib\//, "/lib/")])) {
    try {
      const answer = execFileSync("dpkg", ["-S", candidate], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
      return answer.split("\n")[0].split(":")[0];
    } catch {}
  }
  return undefined;
}

const listed = new Set(readDebianParts(readFileSync(join(import.meta.dirname, "debian-parts.txt"), "utf8")).map((p) => p.package));
const missing = [];
for (const library of needed) {
  // The loader is part of the C library's package.
  const path = paths.get(library) ?? (library.startsWith("ld-linux") ? null : undefined);
  if (path === null) continue;
  if (path === undefined) {
    missing.push(`${library}: not found by ldd`);
    continue;
  }
  const pkg = packageOf(path);
  if (!pkg) missing.push(`${library}: no Debian package owns ${path}`);
  else if (!listed.has(pkg)) missing.push(`${library}: add "software ${pkg}" to ui/tools/debian-parts.txt`);
}
if (missing.length > 0) {
  console.error(missing.join("\n"));
  process.exit(1);
}
console.log(`${needed.length} linked libraries, each with its licence in the list`);
