// Dialogs of importing that can open over any screen: the report of what
// was not imported, and the chooser for files the system asked us to open.
import * as Dialog from "@radix-ui/react-dialog";
import { navigate, openedFiles, route } from "../shell/shell_state";
import { useStore } from "../shell/store";
import { used } from "../shell/usage";
import { importOpened } from "./import_entry";
import { closeReport, importReports } from "./import_state";

export function ImportReportDialog() {
  const reports = useStore(importReports);
  const report = reports[0];
  if (!report) return null;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && closeReport()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog import-report" aria-describedby={undefined}>
          <Dialog.Title>{report.title}</Dialog.Title>
          {report.lines.length > 0 && (
            <ul className="import-report-lines">
              {report.lines.map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          )}
          <div className="dialog-buttons">
            <button type="button" className="button primary" data-usage="tabs.import.report" autoFocus onClick={closeReport}>
              OK
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function OpenWithDialog() {
  const pending = useStore(openedFiles);
  if (pending.length === 0) return null;
  const title = pending.length === 1 ? (pending[0].split("/").pop() ?? pending[0]) : `${pending.length} Guitar Pro files`;
  const choose = (option: "tab" | "exercise" | "cancel") => {
    used("open-with.choose", "button", { option });
    const files = [...pending];
    openedFiles.set([]);
    if (option === "tab") importOpened("tabs", files);
    else if (option === "exercise") {
      if (route.get().destination !== "exercises") navigate("exercises");
      importOpened("exercises", files);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(open) => !open && choose("cancel")}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog open-with">
          <Dialog.Title>{title}</Dialog.Title>
          <Dialog.Description>How should Chordova open it?</Dialog.Description>
          <div className="open-with-choices">
            <button type="button" className="button open-with-choice" data-usage-none onClick={() => choose("tab")}>
              <strong>Open as Tab</strong>
              <span>Add to your tab library</span>
            </button>
            <button type="button" className="button open-with-choice" data-usage-none onClick={() => choose("exercise")}>
              <strong>Open as Exercise</strong>
              <span>{pending.length === 1 ? "Create an exercise from this file" : "Create an exercise from each file"}</span>
            </button>
          </div>
          <div className="dialog-buttons">
            <button type="button" className="button" data-usage-none onClick={() => choose("cancel")}>
              Cancel
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
