// Usage records sent to the core. Failures are ignored; nothing waits for them.
import { invoke } from "../bridge";
import { route } from "./shell_state";

export type UsedBy = "button" | "shortcut" | "menu";

export function used(control: string, by: UsedBy, extra: { option?: string; value?: number } = {}): void {
  const props: Record<string, unknown> = { control, by };
  if (extra.option !== undefined) props.option = extra.option;
  if (extra.value !== undefined) props.value = extra.value;
  invoke("usage_event", { name: "used", props, screen: route.get().destination }).catch(() => {});
}

export const onOff = (on: boolean) => (on ? "on" : "off");
