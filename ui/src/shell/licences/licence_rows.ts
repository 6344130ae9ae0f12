// Which rows the licences screen shows, in which order.
import type { LicenceList } from "../../licences";
import type { PackEntry } from "../core_queries";

export const PRODUCT = "Chordova";

export const packLicence = (licence: string) => (licence === PRODUCT ? "All rights reserved" : licence);

export interface LicenceRows {
  /** Shipped, usable packs, in the order of the packs list. */
  packs: PackEntry[];
  /** Indices of the list's sound entries not stood for by a shown pack. */
  sounds: number[];
  software: number[];
}

export function licenceRows(packs: readonly PackEntry[], list: LicenceList): LicenceRows {
  const shown = packs.filter((pack) => pack.shipped && pack.broken === null);
  const shownIds = new Set(shown.map((pack) => pack.id).filter((id): id is string => id !== null));
  const sounds: number[] = [];
  const software: number[] = [];
  list.parts.forEach((part, index) => {
    if (part.kind === "sound") {
      if (part.pack === null || !shownIds.has(part.pack)) sounds.push(index);
    } else software.push(index);
  });
  return { packs: shown, sounds, software };
}
