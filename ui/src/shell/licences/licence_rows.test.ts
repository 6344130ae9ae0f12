import { describe, expect, it } from "vitest";
import type { LicencePart } from "../../licences";
import { licenceRows, packLicence } from "./licence_rows";

const part = (name: string, kind: "sound" | "software", pack: string | null = null): LicencePart => ({
  name,
  version: "1",
  licence: "MIT",
  source: "",
  kind,
  pack,
  texts: [],
});

const pack = (id: string, shipped: boolean, broken: string | null) => ({
  id,
  folder: id,
  name: id,
  version: "1",
  licence: "Chordova",
  credits: [],
  shipped,
  instruments: [],
  tones: [],
  broken,
});

describe("licence rows", () => {
  const list = {
    parts: [part("Guitars", "sound", "guitars"), part("Drums", "sound", "drums"), part("GM bank", "sound"), part("react", "software")],
    texts: [],
  };

  it("a shipped pack stands for its sound entries; a broken one does not", () => {
    const rows = licenceRows([pack("guitars", true, null), pack("drums", true, "No pack.json"), pack("user", false, null)], list);
    expect(rows.packs.map((p) => p.id)).toEqual(["guitars"]);
    expect(rows.sounds).toEqual([1, 2]);
    expect(rows.software).toEqual([3]);
  });

  it("with no packs every sound entry shows", () => {
    expect(licenceRows([], list).sounds).toEqual([0, 1, 2]);
  });

  it("the product's own licence reads as all rights reserved", () => {
    expect([packLicence("Chordova"), packLicence("CC-BY-4.0")]).toEqual(["All rights reserved", "CC-BY-4.0"]);
  });
});
