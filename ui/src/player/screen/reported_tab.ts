// What reports and usage learn of the open tab beyond the library's record:
// a problem report carries the tab player's mix and sound choices, and a
// practice stretch names the song, the shown track and the retuning.
import { useEffect } from "react";
import { showOpen } from "../../shell/reports/open_now";
import { tabPlayer } from "../player";
import { shownTab, type ShownTab } from "../tab_description";

export function useReportedTab(id: string, shown: ShownTab | null): void {
  useEffect(() => showOpen("tab", () => {
    const { mix, choices } = tabPlayer.state.get();
    return { id, mix, choices };
  }), [id]);
  const { artist, title, shownTrack, shift, tempo } = shown ?? {};
  useEffect(() => {
    shownTab.set(shown);
    // Set again only when a field changes, not for every new object.
  }, [artist, title, shownTrack, shift, tempo]);
  useEffect(() => () => shownTab.set(null), []);
}
