export interface UsageCatalogueJson {
  screens: string[];
  events: Record<string, Record<string, string | string[]>>;
  controls: Record<string, string[] | "chord" | "scale">;
  devicePickers: Record<string, string>;
  chordRoots: string[];
  chordKinds: string[];
}
export function buildCatalogue(vocabulary: unknown, kindIds: string[]): UsageCatalogueJson;
export function catalogueText(): Promise<string>;
