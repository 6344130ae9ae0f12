// The mixer rows of a played tab: one per track with its sound, volume, mute
// and (where offered) solo, and a Metronome row for the click's volume.
import * as Slider from "@radix-ui/react-slider";
import { useStore } from "../../shell/store";
import { Tip } from "../../shell/Tip";
import { onOff, used } from "../../shell/usage";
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
        onValueCommit={([v]) => used(usage, "button", { value: v })}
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
            <MixerToggle tip="Mute" track={track.name} pressed={muted} usage="mixer.mute" onClick={() => player.mix({ kind: "mute", track: track.index })} />
            {solo && <MixerToggle tip="Solo" track={track.name} pressed={soloed} usage="mixer.solo" onClick={() => player.mix({ kind: "solo", track: track.index })} />}
          </li>
        );
      })}
      <li className="mixer-row metronome-row">
        <span className="mixer-name">Metronome</span>
        <VolumeSlider label="Metronome" value={clickVolume} usage="mixer.volume" onChange={onClickVolume} />
      </li>
    </ul>
  );
}

/** A track's Mute or Solo switch, shown by its first letter. */
function MixerToggle({ tip, track, pressed, usage, onClick }: { tip: string; track: string; pressed: boolean; usage: string; onClick: () => void }) {
  return (
    <Tip label={tip} side="top">
      <button type="button" className="mixer-toggle" aria-label={`${tip} ${track}`} aria-pressed={pressed} data-usage={usage}
        data-usage-option={onOff(!pressed)} onClick={onClick}>
        {tip[0]}
      </button>
    </Tip>
  );
}
