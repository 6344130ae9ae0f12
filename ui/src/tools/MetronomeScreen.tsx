// The Metronome screen: the tempo dial or the ramp, the beats or the groove,
// the settings column, the transport bar and the count-in overlay.
import * as Switch from "@radix-ui/react-switch";
import { useEffect, useRef, useState } from "react";
import { listen } from "../bridge";
import { clockOffset, engine } from "../player/engine";
import { followAnchors, pageClock } from "../player/follow";
import { KeyHints, type KeyHint } from "../shell/KeyHints";
import { log } from "../shell/log";
import { plainKeyAllowed } from "../shell/platform";
import { useStore } from "../shell/store";
import { keyStepped, onOff, used } from "../usage";
import {
  acceptAnchor,
  BPM,
  heldSteps,
  isRunning,
  SKIP,
  snap,
  SOUNDS,
  stopwatchText,
  SUBDIVISIONS,
  tapTempo,
  withBeats,
} from "./metronome_model";
import { awaitingStart, changeSettings, dispatch, follower, metronomeSettings, player, trackHeard } from "./metronome_player";
import { PresetsColumn, SavePresetButton } from "./PresetsColumn";
import { RampRing, TempoDial } from "./TempoDial";
import { BeatControls, GrooveDots, NumberBox, RampSettings } from "./MetronomeControls";

interface Heard {
  stopwatch: string;
  countIn: number | null;
  bpm: number | null;
  beat: number;
}

const setTempo = (bpm: number) => changeSettings((s) => ({ ...s, bpm: snap(bpm, BPM) }));

/** Where a key is the field's own; ↑ and ↓ on a sound's radio still step the tempo, not the sound. */
function inTextField(target: EventTarget | null, key: string): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  if (el.tagName === "INPUT") return !((el as HTMLInputElement).type === "radio" && (key === "ArrowUp" || key === "ArrowDown"));
  return el.tagName === "TEXTAREA" || el.isContentEditable;
}

function useHeard(): Heard {
  const [heard, setHeard] = useState<Heard>({ stopwatch: "00:00", countIn: null, bpm: null, beat: -1 });
  const hold = useRef<{ key: string; step: number; since: number; applied: number } | null>(null);

  useEffect(() => {
    const down = (event: KeyboardEvent) => {
      if (!plainKeyAllowed(event) || inTextField(event.target, event.key)) return;
      const settings = metronomeSettings.get();
      const running = isRunning(player.get());
      const key = event.key;
      if (event.repeat) {
        if ([" ", "ArrowUp", "ArrowDown", "t", "T", "c", "C", "Escape"].includes(key)) event.preventDefault();
        return;
      }
      if (key === " ") {
        event.preventDefault();
        used(running ? "transport.stop" : "transport.play", "shortcut");
        dispatch({ type: "main", countIn: settings.countIn });
      } else if ((key === "ArrowUp" || key === "ArrowDown") && !settings.rampOn) {
        if ((event.target as HTMLElement | null)?.getAttribute?.("role") === "slider") return;
        event.preventDefault();
        const step = (key === "ArrowUp" ? 1 : -1) * (event.shiftKey ? 5 : 1);
        setTempo(settings.bpm + step);
        keyStepped("tempo.number", settings.bpm, metronomeSettings.get().bpm);
        hold.current = { key, step, since: performance.now(), applied: 1 };
      } else if ((key === "t" || key === "T") && !settings.rampOn) {
        used("tempo.tap", "shortcut");
        tap();
      } else if ((key === "c" || key === "C") && !running) {
        used("transport.count-in", "shortcut", { option: onOff(!settings.countIn) });
        changeSettings((s) => ({ ...s, countIn: !s.countIn }));
      } else if (key === "Escape" && player.get().phase === "countingIn") {
        used("count-in.cancel", "shortcut");
        dispatch({ type: "main", countIn: settings.countIn });
      }
    };
    const up = (event: KeyboardEvent) => {
      if (hold.current?.key === event.key) hold.current = null;
    };
    const blur = () => {
      hold.current = null;
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", blur);
    };
  }, []);

  useEffect(() => {
    let frame = 0;
    let last: Heard | null = null;
    const draw = () => {
      const now = pageClock();
      const anchor = follower.anchorAt(now);
      const exact = follower.exactAt(now);
      let state = player.get();
      if (isRunning(state) && anchor && !anchor.playing) {
        dispatch({ type: "engineStopped", playedMs: anchor.scoreMs });
      } else if (state.phase === "countingIn" && anchor?.playing && exact >= 0) {
        dispatch({ type: "countInEnded" });
      }
      state = player.get();
      const running = isRunning(state);
      const next: Heard = {
        stopwatch: stopwatchText(state.accumulatedMs + (running ? Math.max(0, exact) : 0)),
        countIn:
          state.phase === "countingIn" && anchor?.playing && exact < 0 && anchor.beat >= 0 ? anchor.beat + 1 : null,
        bpm: state.phase === "playing" && anchor?.playing && anchor.bpm > 0 ? Math.round(anchor.bpm) : null,
        beat: state.phase === "playing" && anchor?.playing ? anchor.beat : -1,
      };
      if (!last || Object.keys(next).some((k) => next[k as keyof Heard] !== last![k as keyof Heard])) {
        last = next;
        setHeard(next);
      }
      const held = hold.current;
      if (held) {
        if (metronomeSettings.get().rampOn) hold.current = null;
        else {
          const due = heldSteps(performance.now() - held.since);
          if (due > held.applied) {
            const from = metronomeSettings.get().bpm;
            setTempo(from + (due - held.applied) * held.step);
            keyStepped("tempo.number", from, metronomeSettings.get().bpm);
            held.applied = due;
          }
        }
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, []);
  return heard;
}

let taps: number[] = [];
function tap(): void {
  const next = tapTempo(taps, performance.now());
  taps = next.taps;
  if (next.bpm !== null) setTempo(next.bpm);
}

export function MetronomeScreen() {
  const settings = useStore(metronomeSettings);
  const state = useStore(player);
  const heard = useHeard();
  const running = isRunning(state);
  const click = settings.sound === "click";

  useEffect(() => {
    engine.setClickGain(1).catch(() => {});
    const stop = followAnchors(
      "metronome",
      { listen, clock: clockOffset },
      (anchors) => {
        let taken = anchors;
        if (awaitingStart.value) {
          const i = anchors.findIndex((a) => !acceptAnchor(true, a).waiting);
          if (i < 0) return;
          awaitingStart.value = false;
          taken = anchors.slice(i);
        }
        follower.push(taken);
        trackHeard();
      },
      (error) => log.error("metronome", error),
    );
    return () => {
      dispatch({ type: "leave" });
      stop();
    };
  }, []);

  const hints: KeyHint[] = [{ keys: "Space", label: running ? "stop" : "play" }];
  if (!settings.rampOn) hints.push({ keys: "↑", label: "tempo" }, { keys: "↓", label: "tempo" }, { keys: "T", label: "tap tempo" });
  if (!running) hints.push({ keys: "C", label: "count-in" });
  const dialShown = !settings.rampOn;
  const sliderFrom = useRef<number | null>(null);
  // A sound chosen elsewhere (a preset, another window) is brought into sight.
  const soundGroup = useRef<HTMLDivElement>(null);
  const shownSound = useRef(settings.sound);
  useEffect(() => {
    if (shownSound.current === settings.sound) return;
    shownSound.current = settings.sound;
    soundGroup.current?.querySelector("input:checked")?.scrollIntoView({ block: "nearest" });
  }, [settings.sound]);

  return (
    <div className="screen metronome-screen">
      <div className="metronome-main">
        <header className="screen-head">
          <h1>Metronome</h1>
        </header>
        <div className="metronome-layout">
          <PresetsColumn />
          <div className="metronome-centre">
            <SavePresetButton />
            {dialShown ? (
              <TempoDial bpm={settings.bpm} onChange={setTempo}
                onCommit={(bpm, how) => used(how === "number" ? "tempo.number" : "tempo.dial", "button", { value: bpm })} />
            ) : running ? (
              <RampRing tempo={heard.bpm} start={settings.ramp.start} target={settings.ramp.target} />
            ) : (
              <RampSettings ramp={settings.ramp} onChange={(ramp) => changeSettings((s) => ({ ...s, ramp }))} />
            )}
            <button type="button" className="button metronome-tap" data-usage="tempo.tap" data-hidden={dialShown ? undefined : ""}
              tabIndex={dialShown ? 0 : -1} aria-hidden={!dialShown}
              onPointerDown={(e) => e.button === 0 && dialShown && tap()}>
              Tap tempo
            </button>
            {click ? (
              <BeatControls accents={settings.accents} current={heard.beat} onAccents={(accents) => changeSettings((s) => ({ ...withBeats(s, accents.length), accents }))} />
            ) : (
              <GrooveDots sound={settings.sound} current={heard.beat} />
            )}
            <div className="metronome-transport">
              <button type="button" className="button" aria-pressed={settings.countIn} disabled={running}
                data-usage="transport.count-in" data-usage-option={onOff(!settings.countIn)}
                onClick={() => changeSettings((s) => ({ ...s, countIn: !s.countIn }))}>
                Count-in
              </button>
              <button type="button" className="button primary metronome-play" data-usage={running ? "transport.stop" : "transport.play"}
                onClick={() => dispatch({ type: "main", countIn: settings.countIn })}>
                {running ? "Stop" : "Play"}
              </button>
              <span className="metronome-stopwatch" aria-label="Stopwatch">{heard.stopwatch}</span>
              <button type="button" className="button" data-usage="metronome.stopwatch.reset" disabled={!running && state.accumulatedMs === 0}
                onClick={() => dispatch({ type: "reset" })}>
                Reset stopwatch
              </button>
            </div>
          </div>
          <aside className="metronome-settings" aria-label="Metronome settings">
            <h2>Metronome settings</h2>
            <fieldset>
              <legend>Sound</legend>
              <div role="radiogroup" aria-label="Sound" ref={soundGroup}>
                {SOUNDS.map((sound) => (
                  <label key={sound.value} className="metronome-radio">
                    <input type="radio" name="metronome-sound" value={sound.value} checked={settings.sound === sound.value}
                      data-usage="metronome.sound" data-usage-option={sound.value}
                      onChange={() => changeSettings((s) => ({ ...s, sound: sound.value }))} />
                    {sound.label}
                  </label>
                ))}
              </div>
            </fieldset>
            {click && (
              <fieldset>
                <legend>Subdivision</legend>
                <div className="metronome-segments" role="radiogroup" aria-label="Subdivision">
                  {SUBDIVISIONS.map((sub) => (
                    <button key={sub.value} type="button" className="button" role="radio" aria-checked={settings.subdivision === sub.value}
                      data-usage="metronome.subdivision" data-usage-option={sub.value}
                      onClick={() => changeSettings((s) => ({ ...s, subdivision: sub.value }))}>
                      {sub.label}
                    </button>
                  ))}
                </div>
                <p className="metronome-hint">Clicks between the beats keep your eighths and triplets even.</p>
              </fieldset>
            )}
            <fieldset>
              <legend id="metronome-ramp">Tempo ramp</legend>
              <Switch.Root className="switch" checked={settings.rampOn} disabled={running} aria-labelledby="metronome-ramp"
                data-usage="metronome.ramp" data-usage-option={onOff(!settings.rampOn)}
                onCheckedChange={(on) => changeSettings((s) => ({ ...s, rampOn: on }))}>
                <Switch.Thumb className="switch-thumb" />
              </Switch.Root>
              <p className="metronome-hint">Start slow and let the tempo climb by itself: the surest way to bring a hard part up to speed.</p>
            </fieldset>
            {click && (
              <fieldset>
                <legend>Skip notes</legend>
                <NumberBox label="Skip notes" usage="metronome.skip-notes" unit="%" value={settings.skipPercent} range={SKIP}
                  onChange={(v) => changeSettings((s) => ({ ...s, skipPercent: v }))} />
                <input type="range" aria-label="Skip notes slider" min={SKIP.min} max={SKIP.max} step={SKIP.step}
                  value={settings.skipPercent}
                  onPointerUp={() => used("metronome.skip-notes", "button", { value: metronomeSettings.get().skipPercent })}
                  onKeyDown={(e) => {
                    if (e.key.startsWith("Arrow") && !e.repeat) sliderFrom.current = settings.skipPercent;
                  }}
                  onKeyUp={() => {
                    const now = metronomeSettings.get().skipPercent;
                    if (sliderFrom.current !== null && sliderFrom.current !== now) used("metronome.skip-notes", "shortcut", { value: now });
                    sliderFrom.current = null;
                  }}
                  onChange={(e) => changeSettings((s) => ({ ...s, skipPercent: snap(Number(e.target.value), SKIP) }))} />
                <p className="metronome-hint">Silences random beats, so you have to keep time yourself: it shows whether your inner pulse holds. Beat 1 and accents always sound.</p>
              </fieldset>
            )}
          </aside>
        </div>
      </div>
      {heard.countIn !== null && (
        <div className="metronome-count-in" onPointerDown={() => {
          used("count-in.cancel", "button");
          dispatch({ type: "main", countIn: settings.countIn });
        }}>
          <span>{heard.countIn}</span>
        </div>
      )}
      <KeyHints hints={hints} />
    </div>
  );
}
