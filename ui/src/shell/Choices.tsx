// A list box of choices (the settings' pickers, the tuner's input): the
// trigger shows the chosen label, or `shown` when given, after an optional icon.
import * as Select from "@radix-ui/react-select";
import type { ReactNode } from "react";
import { styleNonce } from "./nonce";

export function Choices({
  value,
  choices,
  onChoose,
  labelId,
  label,
  className,
  icon,
  shown,
  disabled,
  placeholder,
}: {
  value: string;
  choices: readonly { value: string; label: string }[];
  onChoose: (value: string) => void;
  labelId?: string;
  label?: string;
  className?: string;
  icon?: ReactNode;
  shown?: ReactNode;
  disabled?: boolean;
  placeholder?: string;
}) {
  return (
    <Select.Root value={value} onValueChange={onChoose} disabled={disabled}>
      <Select.Trigger className={className ? `select ${className}` : "select"} aria-labelledby={labelId} aria-label={label}>
        {icon}
        <Select.Value placeholder={placeholder}>{shown}</Select.Value>
        <Select.Icon className="select-icon">
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2.5 4.5 6 8l3.5-3.5" fill="none" stroke="currentColor" strokeWidth="1.6" />
          </svg>
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content className="select-content" position="popper" sideOffset={4}>
          <Select.Viewport className="select-viewport" nonce={styleNonce()}>
            {choices.map((choice) => (
              <Select.Item key={choice.value} value={choice.value} className="select-item">
                <Select.ItemText>{choice.label}</Select.ItemText>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}
