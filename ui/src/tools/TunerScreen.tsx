// The Tuner screen: the dial or the reason nothing is heard, and the input picker.
import * as Select from "@radix-ui/react-select";
import { useEffect } from "react";
import { styleNonce } from "../shell/nonce";
import { platform } from "../shell/shell_state";
import { useStore } from "../shell/store";
import { TunerDial } from "./TunerDial";
import { DEFAULT_VALUE, pickerItems, pickerLabel, pickerValue, statusText, viewOf, type TunerState } from "./tuner_model";
import { chooseInput, enterTuner, openMicrophoneSettings, tunerState } from "./tuner_session";
import "./tuner.css";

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
  const items = pickerItems(state);
  return (
    <Select.Root
      value={pickerValue(state)}
      onValueChange={(value) => chooseInput(value === DEFAULT_VALUE ? null : value)}
    >
      <Select.Trigger className="select tuner-input" aria-label="Input">
        <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
          <path d="M7 1.5a2 2 0 0 1 2 2v3a2 2 0 0 1-4 0v-3a2 2 0 0 1 2-2zM3.5 6.5a3.5 3.5 0 0 0 7 0M7 10v2.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
        </svg>
        <Select.Value>{pickerLabel(state)}</Select.Value>
        <Select.Icon className="select-icon">
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2.5 4.5 6 8l3.5-3.5" fill="none" stroke="currentColor" strokeWidth="1.6" />
          </svg>
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content className="select-content" position="popper" sideOffset={4}>
          <Select.Viewport className="select-viewport" nonce={styleNonce()}>
            {items.map((item) => (
              <Select.Item key={item.value} value={item.value} className="select-item">
                <Select.ItemText>{item.label}</Select.ItemText>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}

export function TunerScreen() {
  const state = useStore(tunerState);
  useEffect(() => enterTuner(), []);
  const view = viewOf(state);
  return (
    <div className="screen tuner-screen">
      <header className="screen-head">
        <h1>Tuner</h1>
      </header>
      <div className="tuner-centre">
        {view === "display" || view === "waiting" ? <TunerDial waiting={view === "waiting"} /> : <StatusPanel view={view} />}
        {state && <InputPicker state={state} />}
      </div>
    </div>
  );
}
