// The bar under a screen that names the keys that work there.
import { KeyCaps, Tip } from "./Tip";
import { keyHintsShown } from "./shell_state";
import { useStore } from "./store";

export interface KeyHint {
  keys: string;
  label: string;
}

const HIDE = "Hide keyboard shortcuts";

export function KeyHints({ hints }: { hints: readonly KeyHint[] }) {
  const shown = useStore(keyHintsShown);
  if (!shown || hints.length === 0) return null;
  return (
    <div className="key-hints" role="region" aria-label="Keyboard shortcuts">
      <ul>
        {hints.map((hint) => (
          <li key={hint.keys + hint.label}>
            <KeyCaps combination={hint.keys} />
            <span>{hint.label}</span>
          </li>
        ))}
      </ul>
      <Tip label={`${HIDE} - bring them back in Settings › Keyboard`} side="top">
        <button type="button" className="quiet" data-usage="key-hints.hide" onClick={() => keyHintsShown.set(false)}>
          {HIDE}
        </button>
      </Tip>
    </div>
  );
}
