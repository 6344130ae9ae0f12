import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const script = join(import.meta.dirname, "embed-assets.mjs");
let root: string | undefined;
afterEach(() => {
  if (root) rmSync(root, { recursive: true, force: true });
  root = undefined;
});

const page = '<!doctype html><script type="module" src="/assets/index-a.js"></script>';

function embed(files: Record<string, string>) {
  root = mkdtempSync(join(tmpdir(), "embed-"));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, "dist", name)), { recursive: true });
    writeFileSync(join(root, "dist", name), text);
  }
  const out = join(root, "table.cpp");
  const run = spawnSync(process.execPath, [script, join(root, "dist"), out], { encoding: "utf8" });
  return { status: run.status, error: run.stderr, table: run.status === 0 ? readFileSync(out, "utf8") : "" };
}

describe("asset table generator", () => {
  it("embeds a clean build with the entry script's hash first", () => {
    const run = embed({
      "index.html": page,
      "assets/index-a.js": 'const kind = { data: 1 }; export const prefix = "data:";',
      "assets/b.js": "export default 1;",
      "assets/index-a.css": "@font-face{src:url(/assets/f.woff2)}",
    });
    expect(run.error).toBe("");
    expect(run.status).toBe(0);
    const hashes = run.table.slice(run.table.indexOf("kScriptHashes"));
    expect(hashes.indexOf("/assets/index-a.js")).toBeLessThan(hashes.indexOf("/assets/b.js"));
  });

  it.each([
    ["a data: address in the page", { "index.html": page.replace("/assets/index-a.js", "data:text/javascript,1") }],
    ["a data: address in the stylesheet", { "assets/a.css": 'a{background:url( "data:image/png;base64,AA")}' }],
    ["a data: address in a script", { "assets/index-a.js": "img.src=`data:image/svg+xml;utf8,<svg/>`" }],
    ["a source map file", { "assets/index-a.js.map": "{}" }],
    ["a source map comment", { "assets/index-a.js": "1;\n//# sourceMappingURL=index-a.js.map" }],
    ["no entry document", { "index.html": undefined }],
  ])("refuses %s", (_name, change) => {
    const files: Record<string, string | undefined> = { "index.html": page, "assets/index-a.js": "1;", ...change };
    const present = Object.fromEntries(Object.entries(files).filter(([, text]) => text !== undefined)) as Record<
      string,
      string
    >;
    const run = embed(present);
    expect(run.status).toBe(1);
    expect(run.error).toMatch(/^embed-assets: /);
  });
});
