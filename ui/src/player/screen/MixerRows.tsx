// The mixer rows of a played tab: one per track with its sound, volume, mute
// and (where offered) solo, and a Metronome row for the click's volume.
import * as Slider from "@radix-ui/react-slider";
import { useStore } from "../../shell/store";
import { Tip } from "../../shell/Tip";
import { onOff } from "../../shell/usage";
import type { TrackDescriptor } from "../sounds";
import type { TabPlayer } from "../tab_player";
import { SoundMenu } from "./SoundMenu";

export interface TrackRow {
  index: number;
  name: string;
  sound?: TrackDescriptor;
}

function VolumeSlider({ label, value, onChange, usage }: { label: string; value: number; onChange: (v: number) => void; usage: string }) {
  return (
    <Tip label={`Volume ${value} %`} side="top">
      <Slider.Root
        className="mixer-volume"
        min={0}
        max={110}
        step={1}
        value={[value]}
        onValueChange={([v]) => onChange(v)}
        data-usage={usage}
      >
        <Slider.Track className="slider-track">
          <Slider.Range className="slider-range" />
        </Slider.Track>
        <Slider.Thumb className="slider-thumb" aria-label={`${label} volume`} />
      </Slider.Root>
    </Tip>
  );
}

export function MixerRows({ tracks, shown, onShow, player, solo = true, onClickVolume }: {
  tracks: TrackRow[] | null;
  shown: number;
  /** Shows a track's notation; without it the names are plain labels. */
  onShow?: (t: number) => void;
  player: TabPlayer;
  /** Whether the rows offer solo. */
  solo?: boolean;
  onClickVolume: (percent: number) => void;
}) {
  const { mix, clickVolume } = useStore(player.state);
  if (!tracks) {
    return (
      <ul className="mixer" aria-busy="true">
        {[0, 1, 2].map((i) => (
          <li key={i} className="mixer-row placeholder" />
        ))}
      </ul>
    );
  }
  const soloing = mix.soloed.size > 0;
  return (
    <ul className="mixer">
      {tracks.map((track) => {
        const muted = mix.muted.has(track.index);
        const soloed = mix.soloed.has(track.index);
        return (
          <li key={track.index} className="mixer-row" data-dimmed={(soloing && !soloed) || undefined} data-track={track.index}>
            {onShow ? (
              <button
                type="button"
                className="mixer-name"
                data-shown={track.index === shown || undefined}
                data-usage="mixer.show"
                onClick={() => onShow(track.index)}
              >
                {track.name}
              </button>
            ) : (
              <span className="mixer-name">{track.name}</span>
            )}
            {track.sound && <SoundMenu track={track.sound} name={track.name} player={player} />}
            <VolumeSlider
              label={track.name}
              value={mix.volumes.get(track.index) ?? 100}
              usage="mixer.volume"
              onChange={(percent) => player.mix({ kind: "volume", track: track.index, percent })}
            />
            <Tip label="Mute" side="top">
              <button
                type="button"
                className="mixer-toggle"
                aria-label={`Mute ${track.name}`}
                aria-pressed={muted}
                data-usage="mixer.mute"
                data-usage-option={onOff(!muted)}
                onClick={() => player.mix({ kind: "mute", track: track.index })}
              >
                M
              </button>
            </Tip>
            {solo && <Tip label="Solo" side="top">
              <button
                type="button"
                className="mixer-toggle"
                aria-label={`Solo ${track.name}`}
                aria-pressed={soloed}
                data-usage="mixer.solo"
                data-usage-option={onOff(!soloed)}
                onClick={() => player.mix({ kind: "solo", track: track.index })}
              >
                S
              </button>
            </Tip>}
          </li>
        );
      })}
      <li className="mixer-row metronome-row">
        <span className="mixer-name">Metronome</span>
        {tracks.some((t) => t.sound) && <span className="mixer-sound" aria-hidden="true" />}
        <VolumeSlider label="Metronome" value={clickVolume} usage="mixer.volume" onChange={onClickVolume} />
      </li>
    </ul>
  );
}

