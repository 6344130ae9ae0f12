// Hooks of the Chords screen: the progression player's frame.
import { useEffect, useState } from "react";
import { pageClock } from "../player/follow";
import { progressionPlayer } from "./chords_player";

/** The playhead's tick and the count-in beat, every display frame. */
export function usePlayerFrame(): { tick: number | null; countIn: number | null } {
  const [frame, setFrame] = useState<{ tick: number | null; countIn: number | null }>({ tick: null, countIn: null });
  useEffect(() => {
    let id = 0;
    let last = { tick: null as number | null, countIn: null as number | null };
    const step = () => {
      const f = progressionPlayer.frame(pageClock());
      const tick = f.tick === null ? null : Math.round(f.tick / 60) * 60;
      if (tick !== last.tick || f.countInBeat !== last.countIn) {
        last = { tick, countIn: f.countInBeat };
        setFrame(last);
      }
      id = requestAnimationFrame(step);
    };
    id = requestAnimationFrame(step);
    return () => cancelAnimationFrame(id);
  }, []);
  return frame;
}


export function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
}
