// The one number field: typing is kept as text and read when the field is
// left or Return is pressed, then snapped into its range; Escape brings the
// shown value back. With `atOnce`, a typed value already in range and on its
// step takes effect while typing.
import { useRef, useState } from "react";
import { snap, typedAtOnce, typedNumber, type Range } from "../tools/metronome_model";
import { used } from "../usage";

export function NumberField({ label, value, range, atOnce = false, disabled, className, usage, onCommit }: {
  label: string;
  value: number;
  range: Range;
  atOnce?: boolean;
  disabled?: boolean;
  className?: string;
  /** Recorded once each time the field is left with another value than it had. */
  usage?: string;
  onCommit: (value: number) => void;
}) {
  const [text, setText] = useState<string | null>(null);
  const cancelled = useRef(false);
  const started = useRef<number | null>(null);
  const commit = (): number => {
    const n = text === null ? null : typedNumber(text);
    setText(null);
    if (n === null) return value;
    const next = snap(n, range);
    if (next !== value) onCommit(next);
    return next;
  };
  return (
    <input
      className={className}
      type="number"
      aria-label={label}
      min={range.min}
      max={range.max}
      step={range.step}
      disabled={disabled}
      value={text ?? String(value)}
      onFocus={() => (started.current = value)}
      onBlur={() => {
        const final = cancelled.current ? value : commit();
        if (cancelled.current) setText(null);
        cancelled.current = false;
        if (usage && started.current !== null && started.current !== final) used(usage, "button", { value: final });
        started.current = null;
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit();
        if (event.key === "Escape") {
          cancelled.current = true;
          event.currentTarget.blur();
        }
      }}
      onChange={(event) => {
        setText(event.target.value);
        const n = atOnce ? typedAtOnce(event.target.value, range) : null;
        if (n !== null && n !== value) onCommit(n);
      }}
    />
  );
}
