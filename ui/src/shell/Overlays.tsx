// What opens over any screen and is closed at the start: one module, loaded
// once the first screen is drawn.
import { ImportReportDialog, OpenWithDialog } from "../practice/ImportDialogs";
import { UpdateDialogs } from "../updates/UpdateDialogs";
import { ReportDialogs } from "./reports/ReportDialogs";
import { Settings } from "./settings/Settings";

export function Overlays() {
  return (
    <>
      <Settings />
      <ImportReportDialog />
      <OpenWithDialog />
      <ReportDialogs />
      <UpdateDialogs />
    </>
  );
}
