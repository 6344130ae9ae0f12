// The licence list, a separate module that is loaded only when first asked for.

export interface LicencePart {
  name: string;
  version: string;
  licence: string;
  source: string;
  kind: "software" | "sound";
  pack: string | null;
  texts: number[];
}

export interface LicenceList {
  parts: LicencePart[];
  texts: string[];
}

let loading: Promise<LicenceList> | undefined;

export function loadLicences(): Promise<LicenceList> {
  loading ??= import("virtual:licences").then(
    (module) => module.default,
    (error) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}
