// What the interface shows of updates over any screen: the Check for Updates
// result, the restart prompt and the release notes.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import * as Dialog from "@radix-ui/react-dialog";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, type KeyboardEvent } from "react";
import { invoke } from "../bridge";
import { sharingQuery } from "../shell/core_queries";
import { log } from "../shell/log";
import { playingSources } from "../shell/playing";
import { useStore } from "../shell/store";
import { useUpdateState } from "./SidebarRestart";
import { readNotes } from "./release_notes";
import { checkText, chooseNotesView, restartDue, type UpdateState } from "./update_rules";
import {
  checkOpen,
  closeNotes,
  crashPendingQuery,
  dismissedRestart,
  helpAsked,
  notesView,
  owedNotesQuery,
  reportOverlays,
  restartToUpdate,
  runningNotesQuery,
  runningVersionQuery,
  type Notes,
} from "./updates_state";

const deps = { invoke, log };

function onReturn(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    action();
  };
}

function CheckDialog({ state, running }: { state: UpdateState; running: string }) {
  const open = useStore(checkOpen);
  const close = () => checkOpen.set(false);
  return (
    <AlertDialog.Root open={open} onOpenChange={(next) => !next && close()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="overlay" />
        <AlertDialog.Content className="dialog update-dialog" onKeyDown={onReturn(close)}>
          <AlertDialog.Title>Check for Updates</AlertDialog.Title>
          <AlertDialog.Description data-kind={state.kind}>{checkText(state, running)}</AlertDialog.Description>
          <div className="dialog-buttons">
            <AlertDialog.Action className="button primary" data-usage="updates.result" onClick={close}>
              OK
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

function RestartPrompt({ version, open }: { version: string; open: boolean }) {
  const dismiss = () => dismissedRestart.set(version);
  const restart = () => {
    dismiss();
    restartToUpdate();
  };
  return (
    <AlertDialog.Root open={open} onOpenChange={(next) => !next && dismiss()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="overlay" />
        <AlertDialog.Content className="dialog update-dialog" onKeyDown={onReturn(restart)}>
          <AlertDialog.Title>{`Chordova ${version} is ready`}</AlertDialog.Title>
          <AlertDialog.Description>Restart now to use the new version, or later: it runs from the next start.</AlertDialog.Description>
          <div className="dialog-buttons">
            <AlertDialog.Cancel className="button" data-usage="updates.restart.confirm" data-usage-option="no">
              Not Now
            </AlertDialog.Cancel>
            <AlertDialog.Action
              className="button primary"
              data-usage="updates.restart.confirm"
              data-usage-option="yes"
              autoFocus
              onClick={(event) => {
                event.preventDefault();
                restart();
              }}
            >
              Restart
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

function NotesBody({ notes }: { notes: Notes }) {
  const { sections, rest } = readNotes(notes.notes);
  return (
    <>
      {sections.map(({ kind, items }) => (
        <section key={kind} className="notes-kind" aria-label={kind}>
          <h3>{kind}</h3>
          <ul>
            {items.map((item, i) => (
              <li key={i}>{item}</li>
            ))}
          </ul>
        </section>
      ))}
      {rest.length > 0 && (
        <ul className="notes-rest">
          {rest.map((item, i) => (
            <li key={i}>{item}</li>
          ))}
        </ul>
      )}
    </>
  );
}

function NotesDialog({ owed, running, hidden }: { owed: Notes | null; running: string; hidden: boolean }) {
  const client = useQueryClient();
  const view = useStore(notesView);
  const help = useQuery({ ...runningNotesQuery(deps), enabled: view === "help" });
  const close = () => closeNotes(client);
  const shown = view === "owed" ? owed : view === "help" ? (help.data ?? null) : null;
  const failed = view === "help" && (help.isError || (help.isSuccess && help.data === null));
  const version = shown?.version ?? running;
  return (
    <Dialog.Root open={view !== "none" && !hidden} onOpenChange={(next) => !next && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content
          className="dialog notes-dialog"
          aria-describedby={undefined}
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
          onKeyDown={onReturn(close)}
        >
          <Dialog.Title>{`What's New in Chordova ${version}`}</Dialog.Title>
          <p className="notes-line">Here's what changed since your last version.</p>
          <div className="notes-body" tabIndex={0} aria-label="Release notes">
            {failed ? (
              <p className="notes-failed">Chordova could not read what's new. Check your connection and try again.</p>
            ) : (
              shown && <NotesBody notes={shown} />
            )}
          </div>
          <div className="dialog-buttons">
            <button type="button" className="button primary" data-usage="updates.whats-new" onClick={close}>
              Let’s Rock
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** Mounted once in the frame: decides what shows and when. */
export function UpdateDialogs() {
  const state = useUpdateState();
  const running = useQuery(runningVersionQuery(deps)).data ?? "";
  const owedQuery = useQuery(owedNotesQuery(deps));
  const sharing = useQuery(sharingQuery(deps));
  const crash = useQuery(crashPendingQuery(deps));
  const dismissed = useStore(dismissedRestart);
  const playing = useStore(playingSources).size > 0;
  const view = useStore(notesView);
  const asked = useStore(helpAsked);
  const checking = useStore(checkOpen);
  const overlays = useStore(reportOverlays);

  const owed = owedQuery.data ?? null;
  const due = restartDue(state, dismissed, playing, view);
  const consent = sharing.data ?? { available: false, asked: true };
  const way = {
    consentKnown: !sharing.isPending,
    crashKnown: !crash.isPending,
    consentDue: sharing.isSuccess && consent.available && !consent.asked,
    crashNoticeShown: overlays.crashNoticeShown,
    restartDue: due,
    checkOpen: checking,
    sheetOpen: overlays.sheetOpen,
    playing,
  };
  const next = chooseNotesView(view, owed !== null, asked, way);

  useEffect(() => {
    if (next !== view) notesView.set(next);
    if (next !== "none" && asked) helpAsked.set(false);
  }, [next, view, asked]);
  useEffect(() => {
    if (due && checking) checkOpen.set(false);
  }, [due, checking]);

  return (
    <>
      <CheckDialog state={state} running={running} />
      <RestartPrompt version={state.version ?? ""} open={due} />
      <NotesDialog owed={owed} running={running} hidden={checking || overlays.sheetOpen} />
    </>
  );
}
