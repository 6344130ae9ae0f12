// The sidebar's "Restart to Update", and the update state it and the update dialogs follow.
import { useQuery } from "@tanstack/react-query";
import { invoke } from "../bridge";
import { log } from "../shell/log";
import { Tip } from "../shell/Tip";
import { IDLE, type UpdateState } from "./update_rules";
import { restartToUpdate, updateStateQuery } from "./updates_state";

export function useUpdateState(): UpdateState {
  return useQuery(updateStateQuery({ invoke, log })).data ?? IDLE;
}

/** "Restart to Update" in the sidebar while an update is installed. */
export function SidebarRestart({ collapsed }: { collapsed: boolean }) {
  const state = useUpdateState();
  if (state.kind !== "installed") return null;
  const button = (
    <button
      type="button"
      className="destination sidebar-restart"
      data-usage="updates.restart"
      aria-label={collapsed ? "Restart to Update" : undefined}
      onClick={() => restartToUpdate()}
    >
      <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
        <path d="M14.5 9a5.5 5.5 0 1 1-1.6-3.9M13 2.5v3h-3" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      </svg>
      {!collapsed && (
        <span>
          <span className="title">Restart to Update</span>
          <span className="line">{`Version ${state.version ?? ""}`}</span>
        </span>
      )}
    </button>
  );
  return collapsed ? (
    <Tip label="Restart to Update" side="right">
      {button}
    </Tip>
  ) : (
    button
  );
}
