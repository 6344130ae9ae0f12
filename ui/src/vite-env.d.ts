/// <reference types="vite/client" />

declare module "virtual:licences" {
  import type { LicenceList } from "./licences";
  const list: LicenceList;
  export default list;
}

declare module "virtual:chart-voicings" {
  /** Kind id → the first voicings of its twelve roots in standard guitar tuning. */
  const table: Readonly<Record<string, string>>;
  export default table;
}
