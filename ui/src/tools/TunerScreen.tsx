// The Tuner screen: the dial or the reason nothing is heard, and the input picker.
import { useEffect } from "react";
import { Choices } from "../shell/Choices";
import { platform } from "../shell/shell_state";
import { useStore } from "../shell/store";
import { usedDevice } from "../usage";
import { TunerDial } from "./TunerDial";
import { TuningsColumn } from "./TuningsColumn";
import { KeyHints } from "../shell/KeyHints";
import { DEFAULT_VALUE, pickerItems, pickerLabel, pickerValue, statusText, viewOf, type TunerState } from "./tuner_model";
import { chooseInput, enterTuner, openMicrophoneSettings, tunerState } from "./tuner_session";

function StatusPanel({ view }: { view: "denied" | "noInput" | "failed" }) {
  const text = statusText(view, useStore(platform));
  return (
    <div className="tuner-status" role="status">
      <h2>{text.headline}</h2>
      <p>{text.line}</p>
      {view === "denied" && text.button && (
        <button type="button" className="secondary" onClick={openMicrophoneSettings}>
          {text.button}
        </button>
      )}
    </div>
  );
}

function InputPicker({ state }: { state: TunerState }) {
  return (
    <Choices
      value={pickerValue(state)}
      choices={pickerItems(state)}
      onChoose={(value) => {
        const id = value === DEFAULT_VALUE ? null : value;
        const device = [...state.devices, state.missing].find((d) => d !== null && d.id === id) ?? null;
        usedDevice("audio.input", id === null ? null : (device?.name ?? id));
        chooseInput(id);
      }}
      label="Input"
      className="tuner-input"
      icon={
        <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
          <path d="M7 1.5a2 2 0 0 1 2 2v3a2 2 0 0 1-4 0v-3a2 2 0 0 1 2-2zM3.5 6.5a3.5 3.5 0 0 0 7 0M7 10v2.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
        </svg>
      }
      shown={pickerLabel(state)}
    />
  );
}

export function TunerScreen() {
  const state = useStore(tunerState);
  useEffect(() => enterTuner(), []);
  const view = viewOf(state);
  return (
    <div className="screen tuner-screen">
      <div className="tuner-main">
        <header className="screen-head">
          <h1>Tuner</h1>
        </header>
        <div className="tuner-centre">
          {view === "display" || view === "waiting" ? <TunerDial waiting={view === "waiting"} /> : <StatusPanel view={view} />}
          {state && <InputPicker state={state} />}
        </div>
      </div>
      <TuningsColumn />
      <KeyHints hints={[{ keys: "Command+F", label: "search" }]} />
    </div>
  );
}
