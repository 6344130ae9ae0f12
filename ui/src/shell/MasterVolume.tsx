// The master volume slider of every transport: heard at once, stored and
// counted when let go.
import * as Slider from "@radix-ui/react-slider";
import { engine } from "../player/engine";
import { log } from "./log";
import { commitVolume, setVolume, volume } from "./shell_state";
import { useStore } from "./store";
import { Tip } from "./Tip";
import { used } from "./usage";

const send = (v: number) => void engine.setVolume(v).catch((error) => log.error("volume", error));

export function MasterVolume() {
  const value = useStore(volume);
  return (
    <Tip label={`Volume ${Math.round(value * 100)} %`} side="top">
      <Slider.Root
        className="volume-slider"
        min={0}
        max={100}
        step={1}
        value={[Math.round(value * 100)]}
        onValueChange={([percent]) => setVolume(percent / 100, send)}
        onValueCommit={([percent]) => {
          // A key step is committed before its change is applied: the committed value is the one kept.
          setVolume(percent / 100, send);
          commitVolume();
          used("transport.volume", "button", { value: percent });
        }}
      >
        <Slider.Track className="slider-track">
          <Slider.Range className="slider-range" />
        </Slider.Track>
        <Slider.Thumb className="slider-thumb" aria-label="Volume" />
      </Slider.Root>
    </Tip>
  );
}
