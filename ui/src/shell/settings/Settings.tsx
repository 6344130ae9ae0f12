// The Settings dialog: audio output, keyboard, privacy and the way to the licences.
import * as Dialog from "@radix-ui/react-dialog";
import * as Switch from "@radix-ui/react-switch";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useId, useState, type ReactNode } from "react";
import { invoke } from "../../bridge";
import { errorText } from "../error_text";
import { log } from "../log";
import { audioOutputQuery, packsQuery, sharingQuery, type OutputState, type SharingState } from "../core_queries";
import { replaceWithEvent } from "../query";
import { guardedNavigate, keyHintsShown, navigate, settingsOpen } from "../shell_state";
import { useStore } from "../store";
import * as usage from "../../usage";
import { Choices } from "../Choices";
import { deviceChoices, deviceOf, deviceValue, latencyChoices } from "./output_choices";
import { errorMemory } from "../reports/interface_errors";

function Row({ label, hint, labelId, children }: { label: string; hint?: string; labelId: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-text">
        <div className="settings-label" id={labelId}>
          {label}
        </div>
        {hint && <div className="settings-hint">{hint}</div>}
      </div>
      <div className="settings-control">{children}</div>
    </div>
  );
}

function AudioSection() {
  const client = useQueryClient();
  const output = useQuery(audioOutputQuery({ invoke }));
  const [refusal, setRefusal] = useState<string | null>(null);
  const deviceId = useId();
  const latencyId = useId();

  const choose = async (command: string, args: Record<string, unknown>) => {
    try {
      const state = await invoke<OutputState>(command, args);
      setRefusal(null);
      await replaceWithEvent(client, ["audio-output"], state);
    } catch (error) {
      setRefusal(errorText(error));
    }
  };

  const state = output.data;
  if (!state) {
    return (
      <Row label="Output device" labelId={deviceId}>
        <span className="settings-value">{output.isError ? errorText(output.error) : "…"}</span>
      </Row>
    );
  }
  const latency = latencyChoices(state);
  const shownError = refusal ?? (output.isError ? errorText(output.error) : null);
  return (
    <>
      <Row
        label="Output device"
        hint="Where the click and tab playback go - pick your interface to hear it in your headphones."
        labelId={deviceId}
      >
        <Choices
          labelId={deviceId}
          value={deviceValue(state.chosen)}
          choices={deviceChoices(state)}
          onChoose={(value) => {
            const device = deviceOf(value, state);
            usage.usedDevice("settings.output", device?.name ?? null);
            void choose("audio_choose_device", { device });
          }}
        />
      </Row>
      <Row
        label="Latency"
        hint="Lower reacts faster, higher is safer on older computers. Timing stays exact either way."
        labelId={latencyId}
      >
        <Choices
          labelId={latencyId}
          value={latency.value}
          choices={latency.choices}
          disabled={latency.disabled}
          onChoose={(value) => {
            if (value === "current") return;
            usage.used("settings.latency", "button");
            void choose("audio_choose_latency", { bufferFrames: Number(value) });
          }}
        />
      </Row>
      {shownError && (
        <p className="settings-error" role="alert">
          {shownError}
        </p>
      )}
    </>
  );
}

function Toggle({ labelId, checked, onChange }: { labelId: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <Switch.Root className="switch" checked={checked} onCheckedChange={onChange} aria-labelledby={labelId}>
      <Switch.Thumb className="switch-thumb" />
    </Switch.Root>
  );
}

const CONSENT = [
  { key: "errorReports", label: "Send error reports" },
  { key: "usageStatistics", label: "Send usage statistics" },
] as const;

function PrivacySection({ sharing }: { sharing: SharingState }) {
  const client = useQueryClient();
  const ids = [useId(), useId()];
  const answer = async (key: (typeof CONSENT)[number]["key"], on: boolean) => {
    const old = client.getQueryData<SharingState>(["sharing"]) ?? sharing;
    client.setQueryData(["sharing"], { ...old, asked: true, [key]: on });
    errorMemory.clear();
    try {
      const next = await invoke<SharingState | null>("sharing_answer", { [key]: on });
      if (next !== null) client.setQueryData(["sharing"], next);
    } catch (error) {
      log.error("data sharing", error);
      client.setQueryData(["sharing"], old);
    }
  };
  return (
    <section className="settings-section" aria-labelledby={ids[0] + "h"}>
      <h3 id={ids[0] + "h"}>Privacy</h3>
      <div className="settings-rows">
        {CONSENT.map(({ key, label }, i) => (
          <Row key={key} label={label} labelId={ids[i]}>
            <span {...(key === "errorReports" ? { "data-usage": "settings.error-reports", "data-usage-option": sharing[key] ? "off" : "on" } : { "data-usage-none": "" })}>
              <Toggle labelId={ids[i]} checked={sharing[key]} onChange={(on) => void answer(key, on)} />
            </span>
          </Row>
        ))}
      </div>
      <p className="settings-hint privacy-line">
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
      </p>
    </section>
  );
}

export function Settings() {
  const open = useStore(settingsOpen);
  const shortcuts = useStore(keyHintsShown);
  const client = useQueryClient();
  const sharing = useQuery({ ...sharingQuery({ invoke }), enabled: open });
  const keysId = useId();
  const licencesId = useId();

  useEffect(() => {
    if (!open) return;
    void client.refetchQueries(packsQuery({ invoke, log }));
    // The sound plans follow a pack change; the player comes in its own chunk.
    void import("../../player/shared_sound").then(({ installedPacks }) => installedPacks.reread());
  }, [open, client]);

  const showLicences = () => {
    settingsOpen.set(false);
    guardedNavigate({ destination: "licences", rest: [] }, () => navigate("licences"));
  };

  return (
    <Dialog.Root open={open} onOpenChange={(next) => settingsOpen.set(next)}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog settings" aria-describedby={undefined}>
          <div className="dialog-head">
            <Dialog.Title>Settings</Dialog.Title>
            <Dialog.Close className="icon-button" aria-label="Close">
              ✕
            </Dialog.Close>
          </div>
          <div className="dialog-body">
            <section className="settings-section" aria-label="Audio">
              <h3>Audio</h3>
              <div className="settings-rows">{open && <AudioSection />}</div>
            </section>
            <section className="settings-section" aria-label="Keyboard">
              <h3>Keyboard</h3>
              <div className="settings-rows">
                <Row label="Show keyboard shortcuts" hint="A bar under the player names the keys that work on the screen." labelId={keysId}>
                  <Toggle labelId={keysId} checked={shortcuts} onChange={(on) => {
                    usage.used("settings.key-hints", "button", { option: on ? "on" : "off" });
                    keyHintsShown.set(on);
                  }} />
                </Row>
              </div>
            </section>
            {sharing.data?.available === true && <PrivacySection sharing={sharing.data} />}
            <section className="settings-section" aria-label="About">
              <h3>About</h3>
              <div className="settings-rows">
                <Row label="Licenses" hint="The sounds and the open-source software Chordova ships with." labelId={licencesId}>
                  <button type="button" className="button" aria-describedby={licencesId} data-usage="settings.licences" onClick={showLicences}>
                    Show
                  </button>
                </Row>
              </div>
            </section>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
