// Hooks of the screens that play chords with the progression player (the
// Chords screen and the Scales screen): its frame, what it follows, and the
// timeline's keys.
import { useEffect, useRef, useState } from "react";
import { barStartMapper } from "../player/composed_player";
import { pageClock } from "../player/follow";
import { referenceSound } from "../player/shared_sound";
import { commandHeld, plainKeyAllowed, type Platform } from "../shell/platform";
import { useStore } from "../shell/store";
import { changeChordsSettings, chordsSettings, type PlayedProgression, progressionPlayer } from "./chords_player";
import { sameContent } from "./progressions";
import type { TimelineAction } from "./timeline";
import { dispatchOn, type TimelineName } from "./timelines";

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

export function samePlayed(a: PlayedProgression | null, b: PlayedProgression | null): boolean {
  if (a === null || b === null) return a === b;
  return a.pattern === b.pattern && a.name === b.name && a.tuning.strings.join(",") === b.tuning.strings.join(",") &&
    a.tuning.instrument === b.tuning.instrument && sameContent(a.content, b.content);
}

/**
 * Opens the progression player on what the screen plays while it is shown: another
 * source restarts it, a changed piece rebuilds it at the bar, and the tempo, the
 * click and the reference sound follow the settings.
 */
export function useProgressionPlayback(played: PlayedProgression | null): void {
  const settings = useStore(chordsSettings);
  const playedRef = useRef(played);
  playedRef.current = played;
  useEffect(() => progressionPlayer.open(() => playedRef.current, () => playedRef.current && { name: playedRef.current.name }), []);
  const lastSource = useRef<string | null>(played?.source ?? null);
  const firstRun = useRef(true);
  useEffect(() => {
    if (firstRun.current) {
      firstRun.current = false;
      return;
    }
    const source = played?.source ?? null;
    const loaded = progressionPlayer.loadedContent();
    if (source !== lastSource.current) {
      lastSource.current = source;
      void progressionPlayer.restart();
    } else if (!samePlayed(loaded, played)) void progressionPlayer.rebuild(barStartMapper);
  }, [played]);
  useEffect(() => progressionPlayer.tempoChanged(), [settings.tempo]);
  useEffect(() => progressionPlayer.clickChanged(), [settings.click]);
  const plan = useStore(referenceSound.state).plan;
  const firstPlan = useRef(true);
  useEffect(() => {
    if (firstPlan.current) {
      firstPlan.current = false;
      return;
    }
    void progressionPlayer.soundChanged(barStartMapper);
  }, [plan]);
}

/**
 * The transport's and the timeline's keys: Space, Return, C, M, Escape, and with a
 * timeline shown, on it, undo, redo and Backspace; answers whether the key was taken.
 */
export function timelineKey(event: KeyboardEvent, plat: Platform, timeline: TimelineName | null): boolean {
  const withTimeline = timeline !== null;
  const timelineDispatch = (action: TimelineAction) => {
    if (timeline !== null) dispatchOn(timeline, action);
  };
  if (withTimeline && commandHeld(event, plat) && !event.altKey && (event.key === "z" || event.key === "Z") && !inTextField(event.target)) {
    event.preventDefault();
    timelineDispatch({ type: event.shiftKey ? "redo" : "undo" });
    return true;
  }
  if (event.repeat || !plainKeyAllowed(event) || inTextField(event.target)) return false;
  const s = chordsSettings.get();
  switch (event.key) {
    case " ":
      event.preventDefault();
      progressionPlayer.playOrPause();
      return true;
    case "Enter":
      progressionPlayer.stop();
      return true;
    case "c":
    case "C":
      changeChordsSettings({ countIn: !s.countIn });
      return true;
    case "m":
    case "M":
      changeChordsSettings({ click: !s.click });
      return true;
    case "Escape":
      if (progressionPlayer.transport.get().status === "countingIn") progressionPlayer.cancelCountIn();
      else if (withTimeline) timelineDispatch({ type: "select", index: null });
      return true;
    case "Backspace":
    case "Delete":
      if (!withTimeline) return false;
      timelineDispatch({ type: "remove" });
      return true;
  }
  return false;
}

export function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
}
