// Track sounds: which tracks play on a pack's sampled instrument (with a tone)
// and which on a General MIDI program, the sound menu, and preparing the
// chosen instruments with the core.

export interface PackInstrument {
  id: string;
  name: string;
  role: string;
  uses: string[];
}
export interface PackTone {
  id: string;
  name: string;
  use: string;
}
export interface Pack {
  id: string | null;
  broken: string | null;
  name: string;
  version: string;
  place?: string;
  shipped?: boolean;
  instruments: PackInstrument[];
  tones: PackTone[];
}

export type SoundName = "distortion" | "crunch" | "clean" | "bass" | "kit";
export const MELODIC_SOUNDS: SoundName[] = ["distortion", "crunch", "clean", "bass"];

export const SOUNDS: Record<SoundName, { role: string; use: string; label: string }> = {
  distortion: { role: "electric", use: "high_gain", label: "Distortion" },
  crunch: { role: "electric", use: "crunch", label: "Crunch" },
  clean: { role: "electric", use: "clean", label: "Clean" },
  bass: { role: "bass", use: "bass", label: "Bass" },
  kit: { role: "drums", use: "drum_room", label: "Drums" },
};

export interface TrackDescriptor {
  index: number;
  program: number;
  percussion: boolean;
  stringed: boolean;
}
export const REFERENCE_TRACK: TrackDescriptor = { index: 0, program: 27, percussion: false, stringed: true };
export const ACOUSTIC_PROGRAM = 25;

export type Choice = "file" | { sound: string } | { program: number };
export interface TrackSound {
  track: number;
  sound: string | null;
  program: number | null;
}

export interface SlotRef {
  pack: string;
  instrument: string;
}
export type PlanEntry =
  | { track: number; kind: "gm"; program: number }
  | { track: number; kind: "pack"; slot: number; instrument: SlotRef; role: string; tone: { pack: string; tone: string } | null; sound: SoundName | null };
export interface SoundPlan {
  slots: SlotRef[];
  tracks: PlanEntry[];
}

export function choiceOf(sound: TrackSound): Choice {
  if (typeof sound.program === "number" && Number.isInteger(sound.program) && sound.program >= 0 && sound.program <= 127) {
    return { program: sound.program };
  }
  if (typeof sound.sound === "string" && (MELODIC_SOUNDS as string[]).includes(sound.sound)) return { sound: sound.sound };
  return "file";
}

export function trackSoundOf(track: number, choice: Choice): TrackSound {
  if (choice === "file") return { track, sound: null, program: null };
  return "program" in choice ? { track, sound: null, program: choice.program } : { track, sound: choice.sound, program: null };
}

/** Packs with an id and not broken, from a `packs_index` answer of any shape. */
export function usablePacks(answer: unknown): Pack[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((p): p is Pack =>
    !!p && typeof p === "object" && typeof p.id === "string" && p.id !== "" && (p.broken === null || p.broken === undefined)
    && Array.isArray(p.instruments) && Array.isArray(p.tones));
}

export function defaultSound(track: TrackDescriptor): SoundName | null {
  if (track.percussion) return "kit";
  const p = track.program;
  if (p === 26 || p === 27 || p === 28 || p === 31) return "clean";
  if (p === 29) return "crunch";
  if (p === 30) return "distortion";
  if (p >= 32 && p <= 39) return "bass";
  return null;
}

export function instrumentFor(packs: Pack[], track: TrackDescriptor, sound: SoundName): { pack: Pack; instrument: PackInstrument } | null {
  const fits = track.percussion ? sound === "kit" : track.stringed && sound !== "kit";
  if (!fits) return null;
  const { role, use } = SOUNDS[sound];
  const all = packs.flatMap((pack) => pack.instruments.filter((i) => i.role === role).map((instrument) => ({ pack, instrument })));
  if (role === "electric") return all.find((x) => Array.isArray(x.instrument.uses) && x.instrument.uses.includes(use)) ?? all[0] ?? null;
  return all[0] ?? null;
}

const TONE_FALLBACKS: Record<string, string[]> = { high_gain: ["high_gain", "crunch", "clean"], crunch: ["crunch", "clean"] };

export function toneFor(packs: Pack[], use: string, preferred: string): { pack: string; tone: string } | null {
  const ordered = [...packs.filter((p) => p.id === preferred), ...packs.filter((p) => p.id !== preferred)];
  for (const u of TONE_FALLBACKS[use] ?? [use]) {
    for (const pack of ordered) {
      const tone = pack.tones.find((t) => t.use === u);
      if (tone) return { pack: pack.id as string, tone: tone.id };
    }
  }
  return null;
}

type Resolved = { program: number } | { sound: SoundName; instrument: { pack: Pack; instrument: PackInstrument }; chosen: boolean };

export function resolve(packs: Pack[], track: TrackDescriptor, choice: Choice): Resolved {
  if (choice !== "file" && "program" in choice) return { program: track.percussion ? 0 : choice.program };
  const tries: [SoundName, boolean][] = [];
  if (choice !== "file" && (MELODIC_SOUNDS as string[]).includes(choice.sound)) tries.push([choice.sound as SoundName, true]);
  const fallback = defaultSound(track);
  if (fallback) tries.push([fallback, false]);
  for (const [sound, chosen] of tries) {
    const instrument = instrumentFor(packs, track, sound);
    if (instrument) return { sound, instrument, chosen };
  }
  return { program: track.program };
}

export function plan(tracks: TrackDescriptor[], choices: ReadonlyMap<number, Choice>, packs: Pack[]): SoundPlan {
  const slots: SlotRef[] = [];
  const entries: PlanEntry[] = tracks.map((track) => {
    const r = resolve(packs, track, choices.get(track.index) ?? "file");
    if ("program" in r) return { track: track.index, kind: "gm", program: r.program };
    const ref = { pack: r.instrument.pack.id as string, instrument: r.instrument.instrument.id };
    let slot = slots.findIndex((s) => s.pack === ref.pack && s.instrument === ref.instrument);
    if (slot < 0) slot = slots.push(ref) - 1;
    return {
      track: track.index, kind: "pack", slot, instrument: ref, role: r.instrument.instrument.role,
      tone: toneFor(packs, SOUNDS[r.sound].use, ref.pack), sound: r.chosen ? r.sound : null,
    };
  });
  return { slots, tracks: entries };
}

const entryKey = (e: PlanEntry) => JSON.stringify(e.kind === "gm" ? [e.track, "gm", e.program]
  : [e.track, "pack", e.slot, e.instrument.pack, e.instrument.instrument, e.role, e.tone?.pack ?? null, e.tone?.tone ?? null]);

export function samePlan(a: SoundPlan | null, b: SoundPlan | null): boolean {
  if (!a || !b) return a === b;
  if (a.slots.length !== b.slots.length || a.tracks.length !== b.tracks.length) return false;
  if (a.slots.some((s, i) => s.pack !== b.slots[i].pack || s.instrument !== b.slots[i].instrument)) return false;
  const sorted = (p: SoundPlan) => [...p.tracks].sort((x, y) => x.track - y.track).map(entryKey);
  const x = sorted(a);
  const y = sorted(b);
  return x.every((k, i) => k === y[i]);
}

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
export type Owner = "tab" | "reference" | "store";

/**
 * Each preparation replaces the core's whole sampler and the newest request
 * wins there: who sent the newest, or, when that one failed as a whole, who
 * was answered last.
 */
let lastOwner: Owner | null = null;
let sentCount = 0;
let installed: { ticket: number; owner: Owner | null } = { ticket: 0, owner: null };
export const lastPreparer = (): Owner | null => lastOwner;

/** What the core answers a preparation that a newer one overtook. */
export const SUPERSEDED = "Another tab's sounds are being loaded";
const RETRIES = 3;

/**
 * Prepares the plan's slots for the owner; answers the pack tracks whose slot
 * is ready. An overtaken request is sent again only while `wanted` says the
 * owner still needs its sounds: else it would take the sampler from the owner
 * that overtook it.
 */
export async function prepare(
  invoke: Invoke,
  soundPlan: SoundPlan,
  channels: ReadonlyMap<number, readonly number[]>,
  owner: Owner = "tab",
  tonesOn: "first" | "every" = "first",
  wanted: () => boolean = () => true,
): Promise<{ prepared: Map<number, number>; failures: string[] }> {
  const tones: { channel: number; pack: string; tone: string }[] = [];
  for (const e of soundPlan.tracks) {
    const own = channels.get(e.track) ?? [];
    const on = tonesOn === "first" ? own.slice(0, 1) : [...new Set(own)];
    if (e.kind === "pack" && e.tone) for (const channel of on) tones.push({ channel, pack: e.tone.pack, tone: e.tone.tone });
  }
  let answers: unknown[] = [];
  if (soundPlan.slots.length > 0 || tones.length > 0) {
    for (let attempt = 0; attempt < RETRIES; attempt++) {
      const ticket = ++sentCount;
      lastOwner = owner;
      let superseded = false;
      try {
        // The core keeps the sounds of a tab and of the reference; a preview's are nobody's.
        const answer = await invoke("packs_prepare", { slots: soundPlan.slots, tones, owner: owner === "store" ? null : owner });
        if (!Array.isArray(answer)) throw new Error("packs_prepare answered no list");
        answers = answer;
        if (ticket > installed.ticket) installed = { ticket, owner };
      } catch (error) {
        const text = error instanceof Error ? error.message : String(error);
        answers = soundPlan.slots.map(() => text);
        superseded = text.includes(SUPERSEDED);
        // Nothing reached the engine: the sampler is still the last one answered.
        if (!superseded && ticket === sentCount) lastOwner = installed.owner;
      }
      if (!superseded || !wanted()) break;
    }
  }
  const prepared = new Map<number, number>();
  for (const e of soundPlan.tracks) if (e.kind === "pack" && answers[e.slot] === null) prepared.set(e.track, e.slot);
  const failures = soundPlan.slots.flatMap((s, i) => (answers[i] === null ? [] : [`${s.pack}/${s.instrument}: ${String(answers[i])}`]));
  return { prepared, failures };
}

export interface SoundRouting {
  /** Track to prepared slot. */
  slots: Map<number, number>;
  /** Track to the General MIDI program that replaces the file's. */
  programs: Map<number, number>;
}

export function routing(soundPlan: SoundPlan, prepared: ReadonlyMap<number, number> | null = null): SoundRouting {
  const slots = new Map<number, number>();
  const programs = new Map<number, number>();
  for (const e of soundPlan.tracks) {
    if (e.kind === "gm") programs.set(e.track, e.program);
    else if (!prepared || prepared.has(e.track)) slots.set(e.track, e.slot);
  }
  return { slots, programs };
}

export const GM_FAMILIES = [
  "Piano", "Chromatic Percussion", "Organ", "Guitar", "Bass", "Strings", "Ensemble", "Brass",
  "Reed", "Pipe", "Synth Lead", "Synth Pad", "Synth Effects", "Ethnic", "Percussive", "Sound Effects",
];

export const GM_PROGRAMS = [
  "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano", "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi",
  "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
  "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
  "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar harmonics",
  "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
  "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
  "String Ensemble 1", "String Ensemble 2", "SynthStrings 1", "SynthStrings 2", "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
  "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "SynthBrass 1", "SynthBrass 2",
  "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet",
  "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
  "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
  "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
  "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
  "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bag pipe", "Fiddle", "Shanai",
  "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
  "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause", "Gunshot",
];

export function programName(program: number): string {
  return GM_PROGRAMS[program] ?? `Program ${program}`;
}

export interface MenuItem {
  value: string;
  label: string;
  choice: Choice;
  own: boolean;
}
export interface SoundMenu {
  selected: string;
  own: string;
  sounds: MenuItem[];
  /** One item for a drum track; else 16 families of 8 programs. */
  generalMidi: MenuItem | { family: string; items: MenuItem[] }[];
}

function valueOf(track: TrackDescriptor, r: Resolved): string {
  if ("program" in r) return track.percussion ? "gm" : `gm:${r.program}`;
  return r.sound;
}

export function soundMenu(track: TrackDescriptor, choice: Choice, packs: Pack[]): SoundMenu {
  const own = valueOf(track, resolve(packs, track, "file"));
  const item = (value: string, label: string, chosen: Choice): MenuItem =>
    value === own ? { value, label, choice: "file", own: true } : { value, label, choice: chosen, own: false };
  const sounds: MenuItem[] = [];
  if (track.percussion) {
    if (instrumentFor(packs, track, "kit")) sounds.push({ ...item("kit", SOUNDS.kit.label, "file"), choice: "file" });
  } else {
    for (const sound of MELODIC_SOUNDS) {
      if (instrumentFor(packs, track, sound)) sounds.push(item(sound, SOUNDS[sound].label, { sound }));
    }
    if (track.stringed) {
      const acoustic = item(`gm:${ACOUSTIC_PROGRAM}`, "Acoustic", { program: ACOUSTIC_PROGRAM });
      const bass = sounds.findIndex((s) => s.value === "bass");
      sounds.splice(bass < 0 ? sounds.length : bass, 0, acoustic);
    }
  }
  const generalMidi = track.percussion
    ? item("gm", "General MIDI", { program: 0 })
    : GM_FAMILIES.map((family, f) => ({
        family,
        items: GM_PROGRAMS.slice(f * 8, f * 8 + 8).map((name, i) => item(`gm:${f * 8 + i}`, name, { program: f * 8 + i })),
      }));
  return { selected: valueOf(track, resolve(packs, track, choice)), own, sounds, generalMidi };
}

/** The usage option of a picked sound menu value: the sound, "acoustic", or "gm" for General MIDI. */
export function soundUsageOption(value: string, inGeneralMidi: boolean): string {
  if (inGeneralMidi || value === "gm") return "gm";
  return value.startsWith("gm:") ? "acoustic" : value;
}

export function soundLabel(track: TrackDescriptor, entry: PlanEntry | null, packs: Pack[]): string {
  if (!entry) return "";
  if (entry.kind === "gm") return track.percussion ? "Drum kit · General MIDI" : `${programName(entry.program)} · General MIDI`;
  const pack = packs.find((p) => p.id === entry.instrument.pack);
  const instrument = pack?.instruments.find((i) => i.id === entry.instrument.instrument)?.name ?? entry.instrument.instrument;
  const parts = entry.sound ? [SOUNDS[entry.sound].label, instrument] : [instrument];
  if (entry.tone) {
    const tonePack = packs.find((p) => p.id === entry.tone?.pack);
    parts.push(tonePack?.tones.find((t) => t.id === entry.tone?.tone)?.name ?? entry.tone.tone);
  }
  return parts.join(" · ");
}

export type ButtonState = "plain" | "chosen" | "hint";

export function buttonState(track: TrackDescriptor, choice: Choice | undefined, entry: PlanEntry | null, packs: Pack[]): ButtonState {
  if (choice !== undefined && choice !== "file") {
    return valueOf(track, resolve(packs, track, choice)) !== valueOf(track, resolve(packs, track, "file")) ? "chosen" : "plain";
  }
  const hasInstrument = packs.some((p) => p.instruments.some((i) => i.role === "electric" || i.role === "bass"));
  const onGm = entry ? entry.kind === "gm" : true;
  return !track.percussion && track.stringed && track.program >= 24 && track.program <= 39 && onGm && hasInstrument ? "hint" : "plain";
}

export type IconKind = "guitar" | "bass" | "drums" | "piano" | "strings" | "horns" | "other";

export function iconKind(track: TrackDescriptor, entry: PlanEntry | null): IconKind {
  if (track.percussion) return "drums";
  if (entry?.kind === "pack") return entry.role === "electric" ? "guitar" : entry.role === "bass" ? "bass" : entry.role === "drums" ? "drums" : "other";
  const p = entry?.kind === "gm" ? entry.program : track.program;
  if (p <= 7) return "piano";
  if (p >= 24 && p <= 31) return "guitar";
  if (p >= 32 && p <= 39) return "bass";
  if (p >= 40 && p <= 47) return "strings";
  if (p >= 56 && p <= 79) return "horns";
  return "other";
}

/** The installed packs, read once and kept; reading again tells every subscriber. */
export function createInstalledPacks(invoke: Invoke, onError: (error: unknown) => void = () => {}) {
  let current: Promise<Pack[]> | null = null;
  const listeners = new Set<(packs: Pack[]) => void>();
  const read = () =>
    invoke("packs_index").then(usablePacks, (error) => {
      onError(error);
      return [] as Pack[];
    });
  return {
    get(): Promise<Pack[]> {
      current ??= read();
      return current;
    },
    async reread(): Promise<Pack[]> {
      current = read();
      const packs = await current;
      for (const listener of listeners) listener(packs);
      return packs;
    },
    subscribe(listener: (packs: Pack[]) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
