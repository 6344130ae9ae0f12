import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript module of the build
import { buildLicenceList } from "./licences-plugin.mjs";

let root: string | undefined;
afterEach(() => {
  if (root) rmSync(root, { recursive: true, force: true });
  root = undefined;
});

function pkg(name: string, manifest: object, files: Record<string, string>) {
  const folder = join(root!, "node_modules", name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "package.json"), JSON.stringify({ name, ...manifest }));
  for (const [file, text] of Object.entries(files)) writeFileSync(join(folder, file), text);
}

describe("licence list", () => {
  it("lists shipped packages once each, shares equal texts and leaves out build tools", () => {
    root = mkdtempSync(join(tmpdir(), "licences-"));
    writeFileSync(
      join(root, "package-lock.json"),
      JSON.stringify({
        packages: {
          "": { name: "x" },
          "node_modules/zeta": { version: "2.0.0" },
          "node_modules/alpha": { version: "1.0.0" },
          "node_modules/vite": { version: "8.0.0", dev: true },
          "node_modules/native-bit": { version: "1.0.0", optional: true },
        },
      }),
    );
    pkg("alpha", { version: "1.0.0", license: "MIT", repository: { url: "git+https://example.org/alpha.git" } }, {
      LICENSE: "MIT text\n",
    });
    pkg("zeta", { version: "2.0.0", license: "(MIT OR Apache-2.0)", homepage: "https://example.org/zeta" }, {
      "LICENSE-MIT": "MIT text",
      NOTICE: "zeta notice",
    });
    const list = buildLicenceList(root);
    expect(list.parts).toEqual([
      { name: "alpha", version: "1.0.0", licence: "MIT", source: "https://example.org/alpha", kind: "software", pack: null, texts: [0] },
      { name: "zeta", version: "2.0.0", licence: "(MIT OR Apache-2.0)", source: "https://example.org/zeta", kind: "software", pack: null, texts: [0, 1] },
    ]);
    expect(list.texts).toEqual(["MIT text", "zeta notice"]);
  });
});
