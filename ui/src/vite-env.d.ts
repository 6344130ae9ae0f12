/// <reference types="vite/client" />

declare module "virtual:licences" {
  import type { LicenceList } from "./licences";
  const list: LicenceList;
  export default list;
}
