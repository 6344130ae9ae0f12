// The consent question, the notice after a crash, the Report a Problem and
// Request a Feature sheets, and the toast that thanks for a sent one.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import * as Dialog from "@radix-ui/react-dialog";
import * as Switch from "@radix-ui/react-switch";
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useId, useRef, useState } from "react";
import { invoke } from "../../bridge";
import icon from "../../assets/chordova-icon.png";
import { sharingQuery, type SharingState } from "../core_queries";
import { log } from "../log";
import { computerName, systemName } from "../platform";
import { metronomeKey } from "../stored_state";
import { platform, route } from "../shell_state";
import { createStore, pageStorage, readStored, useStore } from "../store";
import { reportOverlays } from "../../updates/updates_state";
import { openParts } from "./open_now";
import {
  captureOpen,
  cutChars,
  cutUnits,
  refusalText,
  sendRequest,
  type FindRecord,
  type OpenCapture,
} from "./reporting";
import { errorMemory } from "./interface_errors";
import { featureSheet, openReportSheet, reportSheet } from "./sheets";

const toast = createStore<string | null>(null);
/** The crash notice was answered in this run. */
const crashNoticeDone = createStore(false);

const KNOWN_NOTHING: SharingState = { available: false, asked: true, errorReports: false, usageStatistics: false };

function useSharing(): SharingState | undefined {
  const query = useQuery(sharingQuery({ invoke }));
  if (query.isError) return KNOWN_NOTHING;
  if (query.isSuccess) return query.data ?? KNOWN_NOTHING;
  return undefined;
}

const isDue = (state: SharingState | undefined) => state !== undefined && state.available && !state.asked;

const SWITCHES = [
  { key: "errorReports", label: "Send error reports" },
  { key: "usageStatistics", label: "Send usage statistics" },
] as const;

async function answerSharing(client: QueryClient, answer: Partial<Pick<SharingState, "errorReports" | "usageStatistics">>) {
  const old = client.getQueryData<SharingState>(["sharing"]) ?? KNOWN_NOTHING;
  client.setQueryData(["sharing"], { ...old, asked: true, ...answer });
  errorMemory.clear();
  try {
    const next = await invoke<SharingState | null>("sharing_answer", answer);
    if (next !== null) client.setQueryData(["sharing"], next);
  } catch (error) {
    log.error("data sharing", error);
    client.setQueryData(["sharing"], old);
  }
}

function PrivacyLine() {
  return (
    <>
      Find out what is sent in our{" "}
      <button
        type="button"
        className="link-button"
        data-usage="privacy.notice"
        onClick={() => invoke("sharing_open_notice").catch((error) => log.error("privacy notice", error))}
      >
        Privacy Policy
      </button>
      .
    </>
  );
}

function Welcome() {
  const client = useQueryClient();
  const sharing = useSharing();
  const [unfolded, setUnfolded] = useState(false);
  const [choice, setChoice] = useState({ errorReports: false, usageStatistics: false });
  const firstSwitch = useRef<HTMLButtonElement>(null);
  const ids = [useId(), useId()];
  useEffect(() => {
    if (unfolded) firstSwitch.current?.focus();
  }, [unfolded]);
  const due = isDue(sharing);
  const answer = (value: { errorReports: boolean; usageStatistics: boolean }) => void answerSharing(client, value);
  return (
    <Dialog.Root open={due} onOpenChange={(open) => !open && answer({ errorReports: false, usageStatistics: false })}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog welcome" style={{ width: 480 }} aria-describedby={undefined}>
          <div className="dialog-body report-body">
            <img src={icon} alt="" width={42} height={48} />
            <Dialog.Title>Welcome to Chordova</Dialog.Title>
            <p>Play along with tabs, build your daily practice routines, learn music theory and watch your progress grow.</p>
            <h3>Help me make Chordova better</h3>
            <p>
              Error reports show me what broke, so I can fix it. Usage statistics show me which features get used, so I
              know what to build next.
            </p>
            {unfolded ? (
              <div className="settings-rows">
                {SWITCHES.map(({ key, label }, i) => (
                  <div className="settings-row" key={key}>
                    <div className="settings-text">
                      <div className="settings-label" id={ids[i]}>
                        {label}
                      </div>
                    </div>
                    <Switch.Root
                      ref={i === 0 ? firstSwitch : undefined}
                      className="switch"
                      checked={choice[key]}
                      onCheckedChange={(on) => setChoice((old) => ({ ...old, [key]: on }))}
                      aria-labelledby={ids[i]}
                    >
                      <Switch.Thumb className="switch-thumb" />
                    </Switch.Root>
                  </div>
                ))}
              </div>
            ) : (
              <button type="button" className="link-button" onClick={() => setUnfolded(true)}>
                Choose…
              </button>
            )}
            <p className="settings-hint">
              <PrivacyLine /> You can change this at any time in Settings › Privacy.
            </p>
            <div className="dialog-buttons">
              <button type="button" className="button" onClick={() => answer({ errorReports: false, usageStatistics: false })}>
                Decline
              </button>
              <button
                type="button"
                className="button primary"
                onClick={() => answer(unfolded ? choice : { errorReports: true, usageStatistics: true })}
              >
                Let’s Rock
              </button>
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function CrashNotice() {
  const client = useQueryClient();
  const sharing = useSharing();
  const done = useStore(crashNoticeDone);
  const crash = useQuery({ queryKey: ["crash-pending"], queryFn: () => invoke<unknown>("crash_pending") });
  const shown = crash.data != null && !done && sharing !== undefined && !isDue(sharing);
  // The release notes wait while the notice shows.
  useEffect(() => reportOverlays.set({ ...reportOverlays.get(), crashNoticeShown: shown }), [shown]);
  const dismiss = () => {
    crashNoticeDone.set(true);
    invoke("crash_dismiss").then(
      () => client.setQueryData(["crash-pending"], null),
      (error) => log.error("crash", error),
    );
  };
  return (
    <AlertDialog.Root open={shown} onOpenChange={(open) => !open && dismiss()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="overlay" />
        <AlertDialog.Content className="dialog alert" style={{ width: 420 }}>
          <div className="dialog-body report-body">
            <AlertDialog.Title>Chordova quit unexpectedly</AlertDialog.Title>
            <AlertDialog.Description>
              It looks like Chordova quit unexpectedly. Help us improve Chordova by sending us the crash report.
            </AlertDialog.Description>
            <div className="dialog-buttons">
              <button type="button" className="button" onClick={dismiss}>
                Not Now
              </button>
              <button
                type="button"
                className="button primary"
                onClick={() => {
                  crashNoticeDone.set(true);
                  openReportSheet(true);
                }}
              >
                Send Report…
              </button>
            </div>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

/** Finds a listed tab or exercise in the answers the page already holds. */
function finder(client: QueryClient): FindRecord {
  return (collection, id) => {
    for (const [, data] of client.getQueriesData<unknown>({ queryKey: ["library"] })) {
      const lists = Array.isArray(data) ? [data] : data && typeof data === "object" ? Object.values(data) : [];
      for (const list of lists) {
        if (!Array.isArray(list)) continue;
        for (const item of list)
          if (item && typeof item === "object" && (item as { id?: unknown }).id === id) {
            const record = item as { title?: unknown; name?: unknown };
            if (collection === "tabs" ? typeof record.title === "string" : typeof record.name === "string")
              return item as ReturnType<FindRecord>;
          }
      }
    }
    return undefined;
  };
}

type Status = "editing" | "sending" | "failed" | "sent";
const statusOf = (state: "idle" | "pending" | "error" | "success"): Status =>
  state === "pending" ? "sending" : state === "error" ? "failed" : state === "success" ? "sent" : "editing";

function SendButtons({ status, canSend, onSend, onCancel }: { status: Status; canSend: boolean; onSend: () => void; onCancel: () => void }) {
  return (
    <div className="dialog-buttons report-buttons">
      <button type="button" className="button" disabled={status === "sending"} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="button primary" disabled={!canSend} onClick={onSend}>
        {status === "sending" ? "Sending…" : status === "failed" ? "Try Again" : "Send"}
      </button>
    </div>
  );
}

function ReportSheet() {
  const sheet = useStore(reportSheet);
  const client = useQueryClient();
  const place = platform.get();
  const [description, setDescription] = useState("");
  const [email, setEmail] = useState("");
  const [attach, setAttach] = useState(true);
  const [captured, setCaptured] = useState<OpenCapture | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [previewOn, setPreviewOn] = useState(false);
  const ids = { description: useId(), email: useId(), attach: useId() };
  const crash = sheet?.crash ?? false;

  useEffect(() => {
    if (!sheet) return;
    setDescription("");
    setEmail("");
    setAttach(true);
    setPreview(null);
    setPreviewOn(false);
    setCaptured(captureOpen(route.get(), finder(client), metronomeKey.read(readStored(metronomeKey.key)), openParts()));
  }, [sheet, client]);

  const request = () =>
    sendRequest({ description, email, attach, crash }, captured, {
      language: navigator.language,
      hash: location.hash,
      storage: pageStorage(),
    });
  const send = useMutation({
    mutationFn: () => invoke("report_send", { request: request() }),
    onSuccess: () => {
      close();
      toast.set("Report sent - thank you");
    },
  });
  const status = statusOf(send.status);
  const close = () => {
    if (sheet?.crash) invoke("crash_dismiss").then(() => client.setQueryData(["crash-pending"], null), () => {});
    reportSheet.set(null);
    send.reset();
  };
  const showPreview = () => {
    const next = !previewOn;
    setPreviewOn(next);
    if (!next) return;
    setPreview("Reading…");
    invoke<string>("report_preview", { request: request() }).then(
      (text) => setPreview(text),
      (error) => setPreview(refusalText(error, "report")),
    );
  };
  const canSend = (status === "editing" || status === "failed") && (crash || description.trim() !== "");
  const mac = computerName(place);
  return (
    <Dialog.Root open={sheet !== null} onOpenChange={(open) => !open && status !== "sending" && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog report-sheet" style={{ width: 520 }} aria-describedby={undefined}>
          <div className="dialog-body report-body">
            <Dialog.Title>{crash ? "Report a Crash" : "Report a Problem"}</Dialog.Title>
            <p className="settings-hint">{crash ? "The crash report goes along." : "It goes to Chordova's developer."}</p>
            <label htmlFor={ids.description}>{crash ? "What were you doing? (optional)" : "What happened?"}</label>
            <textarea
              id={ids.description}
              rows={5}
              autoFocus
              readOnly={status === "sending"}
              value={description}
              onChange={(event) => setDescription(cutChars(event.target.value, 5000))}
            />
            {captured?.attachLabel && (
              <label className="check-row">
                <input id={ids.attach} type="checkbox" checked={attach} onChange={(event) => setAttach(event.target.checked)} />
                {captured.attachLabel}
              </label>
            )}
            <label htmlFor={ids.email}>E-mail for an answer</label>
            <input id={ids.email} type="email" placeholder="Optional" value={email} readOnly={status === "sending"} onChange={(event) => setEmail(event.target.value)} />
            <p className="settings-hint">
              Your description, the last 200 lines of Chordova's log, Chordova's settings and those of what is open, and
              your {mac}'s model, {systemName(place)}, displays and audio devices.{" "}
              <button type="button" className="link-button" aria-expanded={previewOn} onClick={showPreview}>
                Show
              </button>
            </p>
            {previewOn && (
              <section aria-label="What is sent">
                <h3>What is sent</h3>
                <pre className="report-preview">{preview}</pre>
              </section>
            )}
            <p className="settings-hint">
              Nothing else leaves this {mac}: not your library, not your name, not your {mac}'s name.
            </p>
            {status === "failed" && (
              <p className="settings-error" role="alert">
                {refusalText(send.error, "report")}
              </p>
            )}
          </div>
          <SendButtons status={status} canSend={canSend} onSend={() => send.mutate()} onCancel={close} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function FeatureSheet() {
  const sheet = useStore(featureSheet);
  const place = platform.get();
  const [description, setDescription] = useState("");
  const [email, setEmail] = useState("");
  const ids = { description: useId(), email: useId() };
  useEffect(() => {
    if (sheet === null) return;
    setDescription("");
    setEmail("");
  }, [sheet]);
  const send = useMutation({
    mutationFn: () => invoke("feature_request_send", { description, email }),
    onSuccess: () => {
      close();
      toast.set("Request sent - thank you");
    },
  });
  const status = statusOf(send.status);
  const close = () => {
    featureSheet.set(null);
    send.reset();
  };
  const canSend = (status === "editing" || status === "failed") && description.trim() !== "";
  return (
    <Dialog.Root open={sheet !== null} onOpenChange={(open) => !open && status !== "sending" && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog feature-sheet" style={{ width: 520 }} aria-describedby={undefined}>
          <div className="dialog-body report-body">
            <Dialog.Title>Request a Feature</Dialog.Title>
            <label htmlFor={ids.description}>What should Chordova be able to do?</label>
            <textarea
              id={ids.description}
              rows={5}
              autoFocus
              readOnly={status === "sending"}
              value={description}
              onChange={(event) => setDescription(cutUnits(event.target.value, 2000))}
            />
            <label htmlFor={ids.email}>E-mail for an answer</label>
            <input id={ids.email} type="email" placeholder="Optional" value={email} readOnly={status === "sending"} onChange={(event) => setEmail(event.target.value)} />
            <p className="settings-hint">
              Your text goes to Chordova's developer, with the versions of Chordova and {systemName(place)} and a random id
              of this installation. Nothing about you, your {computerName(place)} or your library.
            </p>
            {status === "failed" && (
              <p className="settings-error" role="alert">
                {refusalText(send.error, "feature")}
              </p>
            )}
          </div>
          <SendButtons status={status} canSend={canSend} onSend={() => send.mutate()} onCancel={close} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function Toast() {
  const text = useStore(toast);
  useEffect(() => {
    if (text === null) return;
    const timer = setTimeout(() => toast.set(null), 7000);
    return () => clearTimeout(timer);
  }, [text]);
  if (text === null) return null;
  return (
    <div className="toast" role="status">
      {text}
    </div>
  );
}

export function ReportDialogs() {
  const report = useStore(reportSheet);
  const feature = useStore(featureSheet);
  const sheetOpen = report !== null || feature !== null;
  useEffect(() => reportOverlays.set({ ...reportOverlays.get(), sheetOpen }), [sheetOpen]);
  return (
    <>
      <Welcome />
      <CrashNotice />
      <ReportSheet />
      <FeatureSheet />
      <Toast />
    </>
  );
}
