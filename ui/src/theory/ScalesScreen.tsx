// The Scales screen: a scale on the neck of the reference tuning, its
// positions and shapes, Play Scale, the chords on each degree with the
// screen's own timeline to try them on, and the column with the comparison,
// the search and the popular scales.
import { setPlaying as markPlaying } from "../shell/playing";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { referenceSound } from "../player/shared_sound";
import { openEditor } from "../practice/editor_requests";
import { KeyHints, type KeyHint } from "../shell/KeyHints";
import { plainKeyAllowed } from "../shell/platform";
import { platform } from "../shell/shell_state";
import { createStoredStore, useStore } from "../shell/store";
import { railedKey } from "../shell/stored_state";
import { Tip } from "../shell/Tip";
import { type Chord, chordById } from "./chord_kinds";
import { chordsSettings, type PlayedProgression, progressionPlayer, soundVoicing } from "./chords_player";
import { timelineKey, useProgressionPlayback } from "./chords_hooks";
import { ChordTile } from "./ChordTile";
import { useOwnProgressions } from "./own_progressions";
import { CountInOverlay, ProgressionTimeline, TimelineTransport } from "./ProgressionTimeline";
import { type Block, blocksContent } from "./progressions";
import { useScreenTimeline } from "./timelines";
import { CapoMenu, TuningMenu, useOwnTunings, useReferenceTuning } from "./TuningMenu";
import { NeckView } from "./ScaleNeck";
import { ScalePicker } from "./ScalePicker";
import {
  auditionLength, chordsOfScale, neckDots, numeralInScale, positionFrets, repeatText, scaleAudition, type ScaleChords, scalePositions, shapeFor,
  tonesPerString,
} from "./scale_positions";
import {
  compareWithReference, noteNamesOf, patternById, popularModes, popularScales, ROOT_CHOICES, type ScalePattern,
  scaleTitle, searchScales, spelledRoot,
} from "./scales";
import { cyclePosition, rootAfterTuning, scaleExerciseDraft, type ScalesScreenSettings, withPattern } from "./scales_screen";
import { scalesSettings } from "./open_scales";
import { referenceTuning } from "./tuning_choice";
import { sounding } from "./tunings";
import { type Voicing, voicingsOf } from "./voicings";

const scalesRailed = createStoredStore(railedKey("scales"));

const change = (patch: Partial<ScalesScreenSettings>) => scalesSettings.set((s) => ({ ...s, ...patch }));
const pick = (p: ScalePattern) => scalesSettings.set((s) => withPattern(s, p));

/** Play Scale's state: whether the scale sounds, until its last note has ended. */
function useScalePlayer() {
  const [playing, setShown] = useState(false);
  const setPlaying = (on: boolean) => {
    setShown(on);
    markPlaying("scale", on);
  };
  const timer = useRef<number | null>(null);
  const stop = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
    if (!playing) return;
    void referenceSound.stopAudition();
    setPlaying(false);
  };
  const play = (notes: ReturnType<typeof scaleAudition>) => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    setPlaying(true);
    void referenceSound.audition(notes, false);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setPlaying(false);
    }, auditionLength(notes));
  };
  useEffect(() => () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    markPlaying("scale", false);
  }, []);
  return { playing, play, stop };
}

/** Each timeline chord's numeral in the scale, by chord id. */
function blockNumerals(blocks: readonly Block[], chords: ScaleChords | null): Record<string, string | null> {
  const out: Record<string, string | null> = {};
  for (const b of blocks) {
    const chord = chordById(b.chord);
    if (chord && !(b.chord in out)) out[b.chord] = numeralInScale(chords, chord);
  }
  return out;
}

/** The previous record while the new one holds the same entries. */
function useSameRecord<T>(next: Record<string, T>): Record<string, T> {
  const kept = useRef(next);
  const a = kept.current;
  const same = Object.keys(a).length === Object.keys(next).length && Object.keys(next).every((k) => k in a && a[k] === next[k]);
  if (!same) kept.current = next;
  return kept.current;
}

function Segments<T extends string | number | null>({ label, value, options, onChange, usage }: {
  label: string;
  value: T;
  options: readonly { value: T; label: string; disabled?: boolean; tip?: string }[];
  onChange: (v: T) => void;
  usage?: string;
}) {
  return (
    <div className="scales-segments" role="radiogroup" aria-label={label}>
      <span className="scales-segments-label">{label}</span>
      {options.map((o) => {
        const button = (
          <button key={String(o.value)} type="button" role="radio" aria-checked={o.value === value} disabled={o.disabled}
            data-usage={usage} data-usage-option={usage ? (o.value === null ? "all" : String(o.value)) : undefined}
            onClick={() => onChange(o.value)}>
            {o.label}
          </button>
        );
        return o.tip ? <Tip key={String(o.value)} label={o.tip}><span>{button}</span></Tip> : button;
      })}
    </div>
  );
}

// One row of a scale list; rows are kept between steps, so a step redraws only the two rows it changes.
const ScaleRow = memo(function ScaleRow({ pattern, chosen, category }: { pattern: ScalePattern; chosen: boolean; category?: string | null }) {
  return (
    <li>
      <button type="button" data-chosen={chosen || undefined} data-usage="scales.pattern" data-usage-option={pattern.id} onClick={() => pick(pattern)}>
        {category === undefined ? pattern.name : <><span>{pattern.name}</span>{category && <span className="scales-count">{category}</span>}</>}
      </button>
    </li>
  );
});

function ScaleList({ patterns, heading, chosen }: { patterns: readonly ScalePattern[]; heading: string; chosen: ScalePattern }) {
  return (
    <section className="scales-list" aria-label={heading}>
      <h3>{heading}</h3>
      <ul>
        {patterns.map((p) => <ScaleRow key={p.key} pattern={p} chosen={p === chosen} />)}
      </ul>
    </section>
  );
}

function TheScale({ root, pattern }: { root: number; pattern: ScalePattern }) {
  const comparison = compareWithReference(root, pattern);
  const names = noteNamesOf(root, pattern);
  return (
    <section className="column-section" aria-label="The scale">
      <h3>The scale</h3>
      <p className="scales-title">{scaleTitle(root, pattern)}</p>
      {comparison ? (
        <>
          <p className="scales-sentence">{comparison.sentence}</p>
          <table className="scales-compared" aria-label="Compared">
            <tbody>
              <tr>{comparison.columns.map((c, i) => <td key={i} data-changed={c.moved !== 0 || undefined}>{c.shown ?? ""}</td>)}</tr>
              <tr>
                {comparison.columns.map((c, i) => (
                  <td key={i} className="scales-moved">{c.moved === null ? (c.shown ? "+" : "") : c.moved > 0 ? "↑" : c.moved < 0 ? "↓" : ""}</td>
                ))}
              </tr>
              <tr>{comparison.columns.map((c, i) => <td key={i} className="scales-reference">{c.reference ?? ""}</td>)}</tr>
            </tbody>
          </table>
        </>
      ) : (
        <table className="scales-tones" aria-label="Tones">
          <tbody>
            <tr>{pattern.degrees.map((d, i) => <td key={i}>{d}</td>)}</tr>
            <tr>{names.map((n, i) => <td key={i}>{n}</td>)}</tr>
          </tbody>
        </table>
      )}
    </section>
  );
}

export function ScalesScreen() {
  const settings = useStore(scalesSettings);
  const choice = useReferenceTuning();
  const railed = useStore(scalesRailed);
  useOwnTunings();
  const pattern = patternById(settings.pattern)!;
  const tuning = useMemo(() => sounding(choice.tuning, choice.capo), [choice.tuning, choice.capo]);
  const positions = useMemo(() => scalePositions(settings.root, pattern, tuning), [settings.root, pattern, tuning]);
  const shape = shapeFor(pattern, settings);
  const shown = settings.position !== null ? positions[settings.position - 1] ?? null : null;
  const shownFrets = shown ? positionFrets(shown, shape) : null;
  const dots = useMemo(
    () => neckDots(settings.root, pattern, tuning, { labels: settings.labels, shown: shownFrets }),
    [settings.root, pattern, tuning, settings.labels, shownFrets],
  );
  const chords = useMemo(() => chordsOfScale(settings.root, pattern), [settings.root, pattern]);
  const player = useScalePlayer();
  const timeline = useScreenTimeline("scales");
  const own = useOwnProgressions();
  const strumPattern = useStore(chordsSettings).strum;
  const transport = useStore(progressionPlayer.transport);
  const plat = useStore(platform);
  const [query, setQuery] = useState("");
  const [picking, setPicking] = useState(false);
  const search = useRef<HTMLInputElement>(null);
  const results = useMemo(() => (query.trim() === "" ? null : searchScales(query)), [query]);
  const listShown = results ? results.map((r) => r.pattern) : [...popularModes(), ...popularScales()];

  useEffect(() => referenceSound.use(), []);
  // Anything that changes what Play Scale would sound stops it.
  const playKey = `${settings.root} ${settings.pattern} ${settings.position} ${shape} ${tuning.strings.join("-")}`;
  const lastKey = useRef(playKey);
  useEffect(() => {
    if (lastKey.current !== playKey) player.stop();
    lastKey.current = playKey;
  });

  const k = tonesPerString(pattern);
  const anyShape = positions.some((p) => p.perString.length > 0);
  const title = scaleTitle(settings.root, pattern);
  const stepScale = (step: 1 | -1) => {
    const i = listShown.indexOf(pattern);
    const next = listShown[(i + step + listShown.length) % listShown.length] ?? listShown[0];
    if (next) pick(next);
  };
  const strum = (voicing: Voicing | null | undefined) => {
    player.stop();
    if (voicing) soundVoicing(voicing, tuning, "strum");
  };

  // Steps through the scales redraw only what changed: the tiles and timeline get stable callbacks.
  const strumRef = useRef(strum);
  strumRef.current = strum;
  const onTile = useCallback((_c: Chord, _b: number | undefined, first: Voicing | null) => strumRef.current(first), []);
  const onBlockChosen = useCallback((chordId: string, bass: number | null, frets?: readonly (number | null)[]) => {
    const chord = chordById(chordId);
    if (!chord) return;
    const list = voicingsOf(chord, tuning, bass ?? undefined);
    strumRef.current(list.find((v) => frets !== undefined && v.frets.every((f, k) => f === frets[k])) ?? list[0]);
  }, [tuning]);
  const numerals = useSameRecord(useMemo(() => blockNumerals(timeline.blocks, chords), [timeline.blocks, chords]));

  // The timeline plays through the progression player, as an unsaved one does on the Chords screen.
  const played = useMemo((): PlayedProgression | null => {
    if (timeline.blocks.length === 0) return null;
    const held = own.list.find((p) => p.id === timeline.held);
    return { content: blocksContent(timeline.blocks, timeline.bars), tuning, pattern: strumPattern, name: held?.name ?? "Chords", source: "scales-timeline" };
  }, [timeline.blocks, timeline.bars, timeline.held, own.list, tuning, strumPattern]);
  useProgressionPlayback(played);
  // The chords heard from the timeline stop the scale.
  const chordsHeard = transport.status === "playing" || transport.status === "countingIn";
  useEffect(() => {
    if (chordsHeard) player.stop();
  }, [chordsHeard]);
  const playScale = () => {
    if (player.playing) return player.stop();
    if (progressionPlayer.transport.get().status === "countingIn") progressionPlayer.cancelCountIn();
    else if (progressionPlayer.transport.get().status === "playing") progressionPlayer.playOrPause();
    player.play(scaleAudition(settings.root, pattern, tuning, shownFrets?.[0] ?? null));
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "f" && (e.ctrlKey || e.metaKey) && !e.altKey) {
        e.preventDefault();
        scalesRailed.set(false);
        window.setTimeout(() => search.current?.focus(), 0);
        return;
      }
      if (timelineKey(e, plat, "scales")) return;
      const field = (e.target as HTMLElement | null)?.tagName === "INPUT";
      if (field) return;
      if (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
        e.preventDefault();
        change({ root: (settings.root + (e.key === "ArrowRight" ? 1 : 11)) % 12 });
        return;
      }
      if (!plainKeyAllowed(e) || e.repeat) return;
      if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        change({ position: cyclePosition(settings.position, positions.length, e.key === "ArrowRight" ? 1 : -1) });
      } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
        e.preventDefault();
        stepScale(e.key === "ArrowDown" ? 1 : -1);
      } else if (chords && /^[1-7]$/.test(e.key)) {
        change({ degree: Number(e.key) });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const degree = chords?.degrees[settings.degree - 1] ?? null;
  const hints: KeyHint[] = [
    { keys: "←", label: "position" }, { keys: "→", label: "position" }, { keys: "↑", label: "scale" }, { keys: "↓", label: "scale" },
    { keys: "Option+←", label: "root" }, { keys: "Option+→", label: "root" },
  ];
  if (chords) hints.push({ keys: "1", label: "degree" });
  hints.push({ keys: "Command+F", label: "search" }, { keys: "Space", label: "play / pause" });
  if (timeline.blocks.length > 0) hints.push({ keys: "Return", label: "stop" });
  if (timeline.selected !== null) hints.push({ keys: "Backspace", label: "remove" });
  hints.push({ keys: "C", label: "count-in" }, { keys: "M", label: "click" });

  const positionOptions = [{ value: null as number | null, label: "All" }, ...positions.map((p) => ({ value: p.number as number | null, label: String(p.number) }))];
  const repeat = repeatText(pattern);

  return (
    <div className="screen scales-screen">
      <div className="scales-row">
      <div className="scales-main">
        <header className="screen-head scales-head">
          <h1>Scales</h1>
          <div className="scales-controls">
            <Segments label="Dots" value={settings.labels} usage="scales.dots"
              options={[{ value: "degrees", label: "Degrees" }, { value: "notes", label: "Notes" }] as const}
              onChange={(labels) => change({ labels })} />
            <label className="scales-check">
              <input type="checkbox" checked={settings.colours} data-usage="scales.colours" data-usage-option={settings.colours ? "off" : "on"}
                onChange={(e) => change({ colours: e.target.checked })} />
              Colour by degree
            </label>
            <TuningMenu place={{ kind: "screens" }} current={choice.tuning} onPick={(t) => {
              change({ root: rootAfterTuning(settings.root, choice.tuning, t) });
              referenceTuning.setTuning(t.id);
            }} />
            <CapoMenu capo={choice.capo} onChange={(c) => referenceTuning.setCapo(c)} />
          </div>
          <div className="scales-roots" role="radiogroup" aria-label="Root">
            <span className="scales-segments-label">Root</span>
            {ROOT_CHOICES.map((r) => (
              <button key={r.root} type="button" role="radio" aria-checked={r.root === settings.root} data-usage="scales.root"
                data-usage-option={String(r.root)} onClick={() => change({ root: r.root })}>
                {spelledRoot(r.root, pattern)}
              </button>
            ))}
          </div>
        </header>
        <NeckView title={`${pattern.name} on the fretboard`} tuning={tuning} dots={dots} colours={settings.colours}
          onDot={(string, fret) => {
            player.stop();
            void referenceSound.hearString(tuning.strings[string] + fret, tuning.strings.length - string);
          }} />
        <div className="scales-positions">
          <Segments label="Position" value={settings.position} options={positionOptions} usage="scales.position"
            onChange={(position) => change({ position })} />
          {repeat && <span className="scales-repeat">{repeat}</span>}
          {k !== null && anyShape && (
            <Segments label="Shape" value={shape} usage="scales.shape"
              options={[
                { value: "box", label: "Box", disabled: settings.position === null },
                {
                  value: "per-string", label: `${k} per string`,
                  disabled: settings.position === null || (shown !== null && shown.perString.length === 0),
                  tip: shown !== null && shown.perString.length === 0 ? `No ${k} per string shape in this position` : undefined,
                },
              ] as const}
              onChange={(v) => change(k === 2 ? { fiveToneShape: v } : { sevenToneShape: v })} />
          )}
          <button type="button" className="button primary scales-play" data-usage="scales.preview" data-usage-option={player.playing ? "off" : "on"}
            onClick={playScale}>
            {player.playing ? "Stop Scale" : "Play Scale"}
          </button>
        </div>
        <section className="scales-chords" aria-label="Chords">
          <h2>{chords ? chords.title : "Chords"}</h2>
          {chords ? (
            <>
              <Segments label="Degree" value={settings.degree} usage="scales.degree"
                options={chords.degrees.map((d) => ({ value: d.degree, label: d.numeral }))}
                onChange={(d) => change({ degree: d })} />
              {degree && degree.chords.length === 0 ? (
                <p>No chord stands on {degree.numeral}.</p>
              ) : (
                <ul className="scales-chord-tiles">
                  {degree?.chords.map((c) => (
                    <li key={c.id}>
                      <ChordTile chord={c} tuning={tuning} capo={choice.capo} usage="chord.strum" onChoose={onTile} />
                    </li>
                  ))}
                </ul>
              )}
            </>
          ) : (
            <p>{title} has no chords of its own.</p>
          )}
        </section>
        <ProgressionTimeline timeline="scales" tuning={tuning} own={own} numerals={numerals} onBlockChosen={onBlockChosen} />
        <TimelineTransport />
      </div>
      {railed ? (
        <aside className="scales-column" data-railed="true" aria-label="Scale">
          <Tip label="Show Scale" side="left">
            <button type="button" className="icon-button" aria-label="Show Scale" data-usage="column.right" onClick={() => scalesRailed.set(false)}>‹</button>
          </Tip>
        </aside>
      ) : (
        <aside className="scales-column" aria-label="Scale">
          <header className="column-head">
            <h2>Scale</h2>
            <Tip label="Hide Scale" side="left">
              <button type="button" className="icon-button" aria-label="Hide Scale" data-usage="column.right" onClick={() => scalesRailed.set(true)}>›</button>
            </Tip>
          </header>
          <TheScale root={settings.root} pattern={pattern} />
          <section className="column-section">
            <button type="button" className="button" data-usage="scales.add-exercise"
              onClick={() => openEditor(scaleExerciseDraft(settings, choice.tuning, choice.capo))}>
              Add Scale as Exercise…
            </button>
          </section>
          <section className="column-section scales-find">
            <input ref={search} type="search" className="tuning-search" placeholder="Search scales" aria-label="Search scales" value={query}
              data-usage="scales.search" data-usage-option="clear" onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape" && query === "") (e.target as HTMLInputElement).blur();
              }} />
            <button type="button" className="button" data-usage="scales.all-scales" onClick={() => setPicking(true)}>All Scales…</button>
            {results ? (
              results.length === 0 ? (
                <p>No scales match “{query.trim()}”.</p>
              ) : (
                <section className="scales-list" aria-label="Scales found">
                  <h3>Scales found</h3>
                  <ul>
                    {results.map((r) => (
                      <ScaleRow key={r.pattern.key} pattern={r.pattern} chosen={r.pattern === pattern} category={r.category?.name ?? null} />
                    ))}
                  </ul>
                </section>
              )
            ) : (
              <>
                <ScaleList heading="Popular Modes" patterns={popularModes()} chosen={pattern} />
                <ScaleList heading="Popular Scales" patterns={popularScales()} chosen={pattern} />
              </>
            )}
          </section>
        </aside>
      )}
      </div>
      <ScalePicker open={picking} onOpenChange={setPicking} chosen={pattern} onPick={pick} />
      <CountInOverlay status={transport.status} />
      <KeyHints hints={hints} />
    </div>
  );
}
