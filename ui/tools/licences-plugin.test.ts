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

describe("licence list: Debian packages and shipped packs", () => {
  function fixture() {
    root = mkdtempSync(join(tmpdir(), "licences-"));
    writeFileSync(join(root, "package-lock.json"), JSON.stringify({ packages: { "": { name: "x" } } }));
    const doc = join(root, "doc");
    const copyright = (pkg: string, text: string) => {
      mkdirSync(join(doc, pkg), { recursive: true });
      writeFileSync(join(doc, pkg, "copyright"), text);
    };
    copyright(
      "libdemo1",
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\nFiles: debian/*\nLicense: GPL-2+\n\nFiles: *\nCopyright: A <a@example.org>\nLicense: MIT\n text\n",
    );
    copyright("libold1", "This package was debianized by someone.\n");
    copyright("bank-sounds", "Format: x\n\nFiles: *\nLicense: CC0-1.0\n");
    writeFileSync(
      join(root, "parts.txt"),
      "# comment\nsoftware libdemo1\nsoftware libold1 LGPL-2.1-or-later\nsound bank-sounds -- The Bank\n",
    );
    const packs = join(root, "packs");
    for (const [folder, manifest] of [
      ["guitars", { format: 1, id: "guitars", name: "Guitars", version: "2", licence: "Chordova" }],
      ["broken", "{ not json"],
    ] as const) {
      mkdirSync(join(packs, folder), { recursive: true });
      writeFileSync(join(packs, folder, "pack.json"), typeof manifest === "string" ? manifest : JSON.stringify(manifest));
    }
    writeFileSync(join(packs, "guitars", "LICENSE"), "Pack terms");
    return {
      debianParts: join(root, "parts.txt"),
      docRoot: doc,
      packsFolder: packs,
      packageFacts: (pkg: string) => ({ version: `${pkg}-v`, source: `https://example.org/${pkg}` }),
    };
  }

  it("takes each package's copyright file, its version and its licence; packs come first as sounds", () => {
    const options = fixture();
    const list = buildLicenceList(root!, options);
    expect(list.parts).toEqual([
      { name: "Guitars", version: "2", licence: "Chordova", source: "", kind: "sound", pack: "guitars", texts: [3] },
      { name: "The Bank", version: "bank-sounds-v", licence: "CC0-1.0", source: "https://example.org/bank-sounds", kind: "sound", pack: null, texts: [2] },
      { name: "libdemo1", version: "libdemo1-v", licence: "MIT", source: "https://example.org/libdemo1", kind: "software", pack: null, texts: [0] },
      { name: "libold1", version: "libold1-v", licence: "LGPL-2.1-or-later", source: "https://example.org/libold1", kind: "software", pack: null, texts: [1] },
    ]);
    expect(list.texts[list.parts[2].texts[0]]).toContain("A <a@example.org>");
  });

  it("a listed package without its copyright file fails the build", () => {
    const options = fixture();
    writeFileSync(options.debianParts, "software libgone0\n");
    expect(() => buildLicenceList(root!, options)).toThrow(/libgone0/);
  });
});
