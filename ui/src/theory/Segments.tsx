// A row of radio buttons under a group label (levels, views, dot texts).

/** A row of radio buttons under a group label. */
export function Segments<T extends string>({ label, value, options, onChoose, usage }: {
  label: string;
  value: T;
  options: readonly { value: T; label: string; disabled?: boolean }[];
  onChoose: (v: T) => void;
  usage?: string;
}) {
  return (
    <div className="segments" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button key={o.value} type="button" role="radio" aria-checked={value === o.value} disabled={o.disabled}
          data-usage={usage} data-usage-option={usage ? o.value : undefined} onClick={() => onChoose(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}
