// A chord chart tile: the chord's first voicing in the sounding tuning as a
// medium diagram (with the capo's shape name); a click chooses it, a press
// and drag puts a new block on the screen's timeline.
import { memo } from "react";
import type { Chord } from "./chord_kinds";
import { shapeName } from "./chord_chart";
import { diagramName, TileDiagram } from "./ChordDiagram";
import { dropOnLane, startChordDrag } from "./chord_drag";
import type { Tuning } from "./tuning";
import { chartVoicingOf } from "./chart_voicings";
import type { Voicing } from "./voicings";

export const ChordTile = memo(function ChordTile({ chord, bass, tuning, capo, outlined, focusKey, usage, onChoose }: {
  chord: Chord;
  bass?: number;
  tuning: Tuning;
  capo: number;
  /** The chosen chord of a chart; a tile of a list that chooses nothing leaves it out. */
  outlined?: boolean;
  focusKey?: string;
  usage: string;
  /** Keep it stable (a module function) where many tiles are drawn. */
  onChoose: (chord: Chord, bass: number | undefined, first: Voicing | null) => void;
}) {
  const voicing = chartVoicingOf(chord, tuning, bass);
  const name = diagramName(chord, bass);
  const payload = { chord: chord.id, bass: bass ?? null, label: name };
  return (
    <button type="button" className="chord-tile chart-tile" data-outlined={outlined ? "" : undefined} data-chord={focusKey}
      data-usage={usage} data-usage-option={chord.id} aria-label={name} aria-pressed={outlined}
      onClick={() => onChoose(chord, bass, voicing)}
      onPointerDown={(e) => startChordDrag(e, payload, dropOnLane(payload))}>
      <TileDiagram chord={chord} bass={bass} voicing={voicing} tuning={tuning} third={shapeName(chord, bass ?? null, capo)} />
    </button>
  );
});
