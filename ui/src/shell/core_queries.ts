// Queries of core state that several parts of the frame share.
import { queryOptions } from "@tanstack/react-query";
import type { invoke as coreInvoke } from "../bridge";
import type { log as coreLog } from "./log";
import { openedFiles } from "./shell_state";

interface Deps {
  invoke: typeof coreInvoke;
  log: typeof coreLog;
}

export interface DeviceJson {
  id: string;
  name: string;
}

export interface OutputState {
  devices: DeviceJson[];
  chosen: DeviceJson | null;
  inUse: string | null;
  missing: DeviceJson | null;
  sampleRate: number;
  bufferFrames: number | null;
  bufferChoices: number[];
  latencyMs: number;
}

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

/** One installed pack as `packs_index` lists it; a broken pack has no id and empty lists. */
export interface PackEntry {
  folder: string;
  id: string | null;
  name: string;
  version: string;
  licence: string;
  credits: string[];
  shipped: boolean;
  instruments: PackInstrument[];
  tones: PackTone[];
  broken: string | null;
}

/** The installed packs; a refusal or null is an empty list, and a refusal is logged. */
export const packsQuery = ({ invoke, log }: Deps) =>
  queryOptions({
    queryKey: ["packs"],
    queryFn: async (): Promise<PackEntry[]> => {
      try {
        const answer = await invoke<unknown>("packs_index");
        return Array.isArray(answer) ? (answer as PackEntry[]) : [];
      } catch (error) {
        log.error("sound packs", error);
        return [];
      }
    },
  });

export const audioOutputQuery = ({ invoke }: Pick<Deps, "invoke">) =>
  queryOptions({
    queryKey: ["audio-output"],
    queryFn: () => invoke<OutputState>("audio_output"),
  });

export const sharingQuery = ({ invoke }: Pick<Deps, "invoke">) =>
  queryOptions({
    queryKey: ["sharing"],
    queryFn: () => invoke<SharingState | null>("sharing_state"),
  });

export interface SharingState {
  available: boolean;
  asked: boolean;
  errorReports: boolean;
  usageStatistics: boolean;
}

/** Takes the files waiting in the core and adds them to those waiting for the chooser; a failure is passed by. */
export function takeOpenedFiles({ invoke }: Pick<Deps, "invoke">): void {
  invoke<unknown>("library_take_opened_files").then(
    (paths) => {
      if (Array.isArray(paths) && paths.length > 0)
        openedFiles.set((waiting) => [...waiting, ...paths.filter((p): p is string => typeof p === "string")]);
    },
    () => {},
  );
}
