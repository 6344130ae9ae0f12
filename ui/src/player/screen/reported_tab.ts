// A problem report sent while a tab is open carries the tab player's mix and
// sound choices, which the library's record does not hold.
import { useEffect } from "react";
import { showOpen } from "../../shell/reports/open_now";
import { tabPlayer } from "../player";

export function useReportedTab(id: string): void {
  useEffect(() => showOpen("tab", () => {
    const { mix, choices } = tabPlayer.state.get();
    return { id, mix, choices };
  }), [id]);
}
