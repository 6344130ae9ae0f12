// The transport bar: loop, count-in and click on the left, play and stop in
// the centre, speed and the master volume on the right. Shared by every
// screen that plays along.
import * as Popover from "@radix-ui/react-popover";
import * as Slider from "@radix-ui/react-slider";
import { type ReactNode, useId, useState } from "react";
import { MasterVolume } from "../../shell/MasterVolume";
import { Tip } from "../../shell/Tip";
import { onOff, used } from "../../shell/usage";
import type { Status } from "../transport";

const PATHS = {
  loop: "M4 12a6 6 0 0 1 6-6h8l-3-3 M20 12a6 6 0 0 1-6 6H6l3 3",
  countIn: "M12 4v4 M12 16v4 M6 12h4 M14 12h4 M5 5l2 2 M17 17l2 2",
  click: "M9 3h6l4 17H5z M12 17l5-10",
  play: "M7 4l13 8-13 8z",
  pause: "M7 4h4v16H7z M14 4h4v16h-4z",
  stop: "M6 6h12v12H6z",
  drone: "M3 12h3l2-5 3 10 3-10 2 5h5",
};

export function Glyph({ name }: { name: keyof typeof PATHS }) {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} aria-hidden="true">
      <path d={PATHS[name]} />
    </svg>
  );
}

export function Toggle({
  name, label, keys, on, disabled, reason, usage, onChange,
}: {
  name: "loop" | "countIn" | "click" | "drone";
  label: string;
  keys?: string;
  on: boolean;
  disabled?: boolean;
  reason?: string;
  usage: string;
  onChange: (on: boolean) => void;
}) {
  return (
    <Tip label={disabled && reason ? reason : label} keys={disabled ? undefined : keys} side="top">
      {/* A disabled button gets no pointer events; its wrapper keeps the tooltip. */}
      <span className="transport-tip">
        <button
          type="button"
          className="transport-toggle"
          aria-pressed={on}
          disabled={disabled}
          data-usage={usage}
          data-usage-option={onOff(!on)}
          onClick={() => onChange(!on)}
        >
          <Glyph name={name} />
          <span>{label}</span>
        </button>
      </span>
    </Tip>
  );
}

export interface TransportProps {
  status: Status;
  ready: boolean;
  loadingSounds: boolean;
  loop: boolean;
  canLoop: boolean;
  countIn: boolean;
  click: boolean;
  speed: number;
  /** The heard tempo at the speed, or null without one. */
  bpm: number | null;
  onPlayOrPause: () => void;
  onStop: () => void;
  onLoop: (on: boolean) => void;
  onCountIn: (on: boolean) => void;
  onClick: (on: boolean) => void;
  onSpeed: (percent: number) => void;
  extra?: ReactNode;
}

function SpeedPopover({ speed, bpm, onSpeed }: Pick<TransportProps, "speed" | "bpm" | "onSpeed">) {
  const [text, setText] = useState<string | null>(null);
  const fieldId = useId();
  const commit = () => {
    if (text === null) return;
    const value = Number(text);
    if (text.trim() !== "" && Number.isFinite(value)) {
      onSpeed(value);
      used("transport.speed", "button", { value: Math.min(100, Math.max(5, Math.round(value))) });
    }
    setText(null);
  };
  return (
    <Popover.Root>
      <Tip label="Speed" keys="↓ ↑" side="top">
        <Popover.Trigger asChild>
          <button type="button" className="speed-face" aria-label={`Speed ${speed} %`}>
            <span className="speed-value">{speed} %</span>
          </button>
        </Popover.Trigger>
      </Tip>
      <Popover.Portal>
        <Popover.Content className="speed-popover" side="top" sideOffset={8} collisionPadding={8}>
          <label htmlFor={fieldId} className="speed-label">
            Speed
          </label>
          <input
            id={fieldId}
            className="speed-field"
            aria-label="Speed percentage"
            inputMode="numeric"
            value={text ?? String(speed)}
            onChange={(event) => setText(event.target.value)}
            onBlur={commit}
            onKeyDown={(event) => {
              if (event.key === "Enter") commit();
            }}
          />
          <Slider.Root
            className="speed-slider"
            orientation="vertical"
            min={5}
            max={100}
            step={5}
            value={[speed]}
            onValueChange={([value]) => onSpeed(value)}
            onValueCommit={([value]) => used("transport.speed", "button", { value })}
          >
            <Slider.Track className="slider-track">
              <Slider.Range className="slider-range" />
            </Slider.Track>
            <Slider.Thumb className="slider-thumb" aria-label="Speed slider" />
          </Slider.Root>
          <div className="speed-bpm">{bpm === null ? "–" : `${bpm} BPM`}</div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

/** Play or Pause, and Stop, with their keys; neither acts before the piece is ready. */
export function PlayStop({ playing, ready, stopped, onPlayOrPause, onStop }: {
  playing: boolean;
  ready: boolean;
  stopped: boolean;
  onPlayOrPause: () => void;
  onStop: () => void;
}) {
  return (
    <>
      <Tip label={playing ? "Pause" : "Play"} keys="Space" side="top">
        <span className="transport-tip">
          <button type="button" className="transport-play" disabled={!ready} data-usage="transport.play" onClick={onPlayOrPause}>
            <Glyph name={playing ? "pause" : "play"} />
            <span>{playing ? "Pause" : "Play"}</span>
          </button>
        </span>
      </Tip>
      <Tip label="Stop" keys="Return" side="top">
        <span className="transport-tip">
          <button type="button" className="transport-stop" disabled={!ready || stopped} data-usage="transport.stop" onClick={onStop}>
            <Glyph name="stop" />
            <span>Stop</span>
          </button>
        </span>
      </Tip>
    </>
  );
}

export function TransportBar(props: TransportProps) {
  const { status, ready } = props;
  const playing = status === "playing" || status === "countingIn";
  return (
    <div className="transport-bar" role="toolbar" aria-label="Transport">
      <div className="transport-left">
        <Toggle
          name="loop" label="Loop" keys="L" on={props.loop} disabled={!props.canLoop}
          reason="Drag across bars to loop them" usage="transport.loop" onChange={props.onLoop}
        />
        <Toggle name="countIn" label="Count-in" keys="C" on={props.countIn} usage="transport.count-in" onChange={props.onCountIn} />
        <Toggle name="click" label="Click" keys="M" on={props.click} usage="transport.click" onChange={props.onClick} />
      </div>
      <div className="transport-centre">
        <PlayStop playing={playing} ready={ready} stopped={status === "stopped"} onPlayOrPause={props.onPlayOrPause} onStop={props.onStop} />
        {props.loadingSounds && playing && <span className="transport-loading">Loading sounds…</span>}
      </div>
      <div className="transport-right">
        <SpeedPopover speed={props.speed} bpm={props.bpm} onSpeed={props.onSpeed} />
        <MasterVolume />
        {props.extra}
      </div>
    </div>
  );
}
