// While a tab's score is shown, the columns beside it fold for room at the
// window's width when it opens and whenever the window is resized.
import { useEffect } from "react";
import { columnViews } from "../../practice/column_views";
import { railedForRoom, setRailedForRoom } from "../../shell/room";
import { sidebarCollapsed } from "../../shell/shell_state";
import { tracksRailed } from "../../practice/column_views";

export function useScoreRoom(): void {
  useEffect(() => {
    const update = () =>
      setRailedForRoom(railedForRoom(window.innerWidth, {
        sidebar: sidebarCollapsed.get(),
        library: columnViews.tabs.get().railed,
        tracks: tracksRailed.get(),
      }));
    update();
    window.addEventListener("resize", update);
    return () => {
      window.removeEventListener("resize", update);
      setRailedForRoom(new Set());
    };
  }, []);
}
