import { describe, expect, it } from "vitest";
import { deviceChoices, deviceOf, latencyChoices, latencyLabel } from "./output_choices";

const a = { id: "pulse:a", name: "Speakers" };
const b = { id: "pulse:b", name: "Speakers" };
const c = { id: "pulse:c", name: "Interface" };

describe("output device list", () => {
  it("lists the default, the devices by id, then the chosen one that is not connected", () => {
    const state = { devices: [a, b], chosen: c, missing: c };
    expect(deviceChoices(state)).toEqual([
      { value: "default", label: "System default" },
      { value: "device:pulse:a", label: "Speakers" },
      { value: "device:pulse:b", label: "Speakers" },
      { value: "device:pulse:c", label: "Interface (not connected)" },
    ]);
    expect(deviceOf("device:pulse:b", state)).toEqual(b);
    expect(deviceOf("device:pulse:c", state)).toEqual(c);
    expect(deviceOf("default", state)).toBeNull();
  });

  it("a missing device that is listed again is not doubled", () => {
    expect(deviceChoices({ devices: [a, c], chosen: c, missing: c }).map((x) => x.label)).toEqual(["System default", "Speakers", "Interface"]);
  });
});

describe("latency labels", () => {
  const labels: [number, number, string][] = [
    [128, 48000, "128 samples · 2.7 ms"],
    [256, 48000, "256 samples · 5.3 ms"],
    [512, 44100, "512 samples · 11.6 ms"],
    [64, 0, "64 samples · 0.0 ms"],
  ];
  for (const [frames, rate, label] of labels) it(label, () => expect(latencyLabel(frames, rate)).toBe(label));

  it("without allowed sizes the list is disabled with one entry", () => {
    expect(latencyChoices({ bufferChoices: [], bufferFrames: null, sampleRate: 48000 })).toEqual({
      choices: [{ value: "current", label: "Set by the system" }],
      value: "current",
      disabled: true,
    });
    expect(latencyChoices({ bufferChoices: [], bufferFrames: 256, sampleRate: 48000 }).choices[0].label).toBe("256 samples · 5.3 ms");
    expect(latencyChoices({ bufferChoices: [64, 128], bufferFrames: 128, sampleRate: 44100 })).toEqual({
      choices: [
        { value: "64", label: "64 samples · 1.5 ms" },
        { value: "128", label: "128 samples · 2.9 ms" },
      ],
      value: "128",
      disabled: false,
    });
    // A size the system set, or none, stays shown ahead of the choices.
    for (const [bufferFrames, label] of [[null, "Set by the system"], [960, "960 samples · 20.0 ms"]] as const) {
      expect(latencyChoices({ bufferChoices: [64, 128], bufferFrames, sampleRate: 48000 })).toEqual({
        choices: [
          { value: "current", label },
          { value: "64", label: "64 samples · 1.3 ms" },
          { value: "128", label: "128 samples · 2.7 ms" },
        ],
        value: "current",
        disabled: false,
      });
    }
  });
});
