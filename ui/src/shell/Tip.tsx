// A tooltip with an optional key combination after its label.
import * as Tooltip from "@radix-ui/react-tooltip";
import type { ReactElement } from "react";
import { platform } from "./shell_state";
import { useStore } from "./store";
import { keyCaps } from "./platform";

export function KeyCaps({ combination }: { combination: string }) {
  const caps = keyCaps(combination, useStore(platform));
  return (
    <span className="keys">
      {caps.map((cap, i) => (
        <kbd key={i}>{cap}</kbd>
      ))}
    </span>
  );
}

export function Tip({
  label,
  keys,
  side = "bottom",
  children,
}: {
  label: string;
  keys?: string;
  side?: "top" | "right" | "bottom" | "left";
  children: ReactElement;
}) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tip" side={side} sideOffset={6} collisionPadding={8}>
          {label}
          {keys && <KeyCaps combination={keys} />}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
