// The Chords screen: the header with its switches, then the Chords view (the
// chart, the chord column and the timeline), the Progressions view or the
// Identify view; the progression player follows what the view plays.
import { showOpen } from "../shell/reports/open_now";
import { memo, useCallback, useEffect, useId, useMemo, useRef, useState } from "react";
import { referenceSound } from "../player/shared_sound";
import { Choices } from "../shell/Choices";
import { KeyHints, type KeyHint } from "../shell/KeyHints";
import { commandHeld, plainKeyAllowed } from "../shell/platform";
import { platform } from "../shell/shell_state";
import { useStore } from "../shell/store";
import { type Chord, chordById, chordMatchKey, type ChordTier, inversions, keptChordId, TIERS, tonesWithNotes } from "./chord_kinds";
import { chartGroups, chartMove, type ChordsView, shapeName } from "./chord_chart";
import { ChordDiagram, diagramName } from "./ChordDiagram";
import { changeChordsSettings, chordsColumn, chordsSettings, type PlayedProgression, progressionPlayer, soundString, soundVoicing } from "./chords_player";
import { IdentifyView } from "./IdentifyView";
import { pitchClass, readNote, ROOT_NAMES } from "./pitch";
import { useOwnProgressions } from "./own_progressions";
import { ProgressionsView, shownProgression } from "./ProgressionsView";
import { blocksContent, builtInContent, keyOf } from "./progressions";
import { CountInOverlay, ProgressionTimeline, TimelineTransport } from "./ProgressionTimeline";
import { shortMenu, useScreenTuning } from "./screen_tuning";
import type { Tuning } from "./tuning";
import { setReferenceCapo, setReferenceTuning } from "./tuning_choice";
import { type Voicing, voicingsOf } from "./voicings";
import { dropOnLane, startChordDrag } from "./chord_drag";
import { ChordTile } from "./ChordTile";
import { inTextField, timelineKey, useProgressionPlayback } from "./chords_hooks";
import { useScreenTimeline } from "./timelines";
import { Segments } from "./Segments";

const VIEWS: { value: ChordsView; label: string }[] = [
  { value: "chords", label: "Chords" },
  { value: "progressions", label: "Progressions" },
  { value: "identify", label: "Identify" },
];


export function TuningMenus({ tuning, capo }: { tuning: Tuning; capo: number }) {
  const menu = shortMenu(tuning);
  return (
    <>
      <Choices label="Tuning" value={tuning.id} choices={menu.map((t) => ({ value: t.id, label: t.name }))}
        onChoose={(id) => setReferenceTuning(id)} />
      <Choices label="Capo" value={String(capo)} shown={capo === 0 ? "No Capo" : `Capo ${capo}`}
        choices={Array.from({ length: 13 }, (_, n) => ({ value: String(n), label: n === 0 ? "No Capo" : `Fret ${n}` }))}
        onChoose={(n) => setReferenceCapo(Number(n))} />
    </>
  );
}

/** The chosen voicing index of the shown chord and tuning; it returns to the first when either changes. */
function useVoicingChoice(key: string): [number, (i: number) => void, (key: string, i: number) => void] {
  const [state, setState] = useState({ key, index: 0 });
  const index = state.key === key ? state.index : 0;
  return [index, (i) => setState({ key, index: i }), (k, i) => setState({ key: k, index: i })];
}

const voicingKey = (chord: Chord, bass: number | null, tuning: Tuning) => `${chord.id}|${bass}|${tuning.strings.join(",")}|${tuning.instrument}`;

/** A click on a tile: the chord is chosen (keeping a stored id of the same chord) and strummed. */
function chooseTile(chord: Chord, bass: number | undefined, first: Voicing | null, tuning: Tuning): void {
  changeChordsSettings({ chord: keptChordId(chordsSettings.get().chord, chord), bass: bass ?? null });
  if (first) soundVoicing(first, tuning, "strum");
}
function ChordColumn({ chord, bass, tuning, capo, voicing, voicings, index, onVoicing }: {
  chord: Chord;
  bass: number | null;
  tuning: Tuning;
  capo: number;
  voicing: Voicing | null;
  voicings: readonly Voicing[];
  index: number;
  onVoicing: (i: number) => void;
}) {
  const settings = useStore(chordsSettings);
  const railed = useStore(chordsColumn);
  const name = diagramName(chord, bass);
  const inv = inversions(chord);
  const inversionNames = ["None", "First", "Second", "Third"] as const;
  const chosenInversion = bass === null ? 0 : inv.slice(0, 3).findIndex((i) => i.bass === pitchClass(bass)) + 1;
  if (railed) {
    return (
      <aside className="chords-column railed" aria-label="Chord">
        <button type="button" className="quiet" onClick={() => chordsColumn.set(false)}>Show Chord</button>
      </aside>
    );
  }
  return (
    <aside className="chords-column" aria-label="Chord">
      <div className="column-head">
        <h2>Chord</h2>
        <button type="button" className="quiet" onClick={() => chordsColumn.set(true)}>Hide</button>
      </div>
      <div className="column-row">
        <span className="column-label">Show</span>
        <Segments label="Dots" value={settings.dots} usage="chords.dots"
          options={[{ value: "fingers", label: "Fingers" }, { value: "notes", label: "Notes" }, { value: "degrees", label: "Degrees" }]}
          onChoose={(dots) => changeChordsSettings({ dots })} />
      </div>
      {voicing ? (
        <ChordDiagram chord={chord} bass={bass} voicing={voicing} tuning={tuning} dots={settings.dots} size="huge" third={shapeName(chord, bass, capo)} />
      ) : (
        <div className="no-voicing">
          <p>No voicing on this instrument</p>
          <ToneNeck chord={chord} bass={bass} tuning={tuning} dots={settings.dots} />
        </div>
      )}
      <div className="column-buttons">
        <button type="button" className="button" disabled={!voicing} data-usage="chord.strum" onClick={() => voicing && soundVoicing(voicing, tuning, "strum")}>Strum</button>
        <button type="button" className="button" disabled={!voicing} data-usage="chord.arpeggio" onClick={() => voicing && soundVoicing(voicing, tuning, "arpeggio")}>Arpeggio</button>
      </div>
      <h3>Notes</h3>
      <ul className="chord-notes" aria-label="Notes">
        {tonesWithNotes(chord.spelling, chord.kind, bass ?? undefined).map((t) => (
          <li key={t.degree}><span className="degree">{t.degree}</span><span className="note">{t.note}</span></li>
        ))}
      </ul>
      <h3>Inversions</h3>
      <Segments label="Inversions" usage="chords.inversion" value={inversionNames[Math.max(0, chosenInversion)].toLowerCase()}
        options={inversionNames.map((n, i) => ({ value: n.toLowerCase(), label: n, disabled: i > 0 && !inv[i - 1] }))}
        onChoose={(v) => {
          const i = inversionNames.findIndex((n) => n.toLowerCase() === v);
          changeChordsSettings({ bass: i === 0 ? null : inv[i - 1].bass });
        }} />
      <h3>Voicings</h3>
      {voicings.length === 0 ? (
        <p className="muted">No voicing</p>
      ) : (
        <div className="voicing-grid">
          {voicings.map((v, i) => (
            <button key={i} type="button" className="voicing-tile" aria-label={`Voicing ${i + 1} of ${name}`} aria-pressed={i === index}
              data-usage="chords.voicing"
              onClick={() => {
                onVoicing(i);
                soundVoicing(v, tuning, "strum");
              }}
              onPointerDown={(e) => {
                const payload = { chord: chord.id, bass, label: name, ...(i > 0 ? { frets: v.frets } : {}) };
                startChordDrag(e, payload, dropOnLane(payload));
              }}>
              <ChordDiagram chord={chord} bass={bass} voicing={v} tuning={tuning} size="small" />
            </button>
          ))}
        </div>
      )}
    </aside>
  );
}

/** The chord's tones on a 12-fret neck, for a chord with no voicing on the instrument. */
function ToneNeck({ chord, bass, tuning, dots }: { chord: Chord; bass: number | null; tuning: Tuning; dots: string }) {
  const rootPc = readNote(chord.root)!.pc;
  const tones = tonesWithNotes(chord.spelling, chord.kind, bass ?? undefined);
  const pcs = new Map<number, { degree: string; note: string }>();
  chord.kind.tones.forEach((t, i) => pcs.set(pitchClass(rootPc + t.semitones), tones[i]));
  if (bass !== null && !pcs.has(pitchClass(bass))) pcs.set(pitchClass(bass), tones[tones.length - 1]);
  const name = diagramName(chord, bass);
  return (
    <div className="tone-neck" role="img" aria-label={`The tones of ${name} on the neck`}>
      {[...tuning.strings].map((open, s) => (
        <div key={s} className="tone-string">
          {Array.from({ length: 13 }, (_, f) => {
            const tone = s === tuning.short && f > 0 ? undefined : pcs.get(pitchClass(open + f));
            return <span key={f} className="tone-fret">{tone ? (dots === "degrees" ? tone.degree : tone.note) : ""}</span>;
          })}
        </div>
      )).reverse()}
    </div>
  );
}

/** How many level and root charts stay rendered, hidden, for a quick way back. */
const KEPT_CHARTS = 3;

const ChartPane = memo(function ChartPane({ tier, root, query, tuning, capo, chosen, shown }: {
  tier: ChordTier;
  root: string;
  query: string;
  tuning: Tuning;
  capo: number;
  /** The outlined tile's key; null while hidden, so that a hidden chart never renders again. */
  chosen: string | null;
  shown: boolean;
}) {
  const chart = useMemo(() => chartGroups(tier, root, query, true), [tier, root, query]);
  const ids = useId();
  const scroll = useRef<HTMLDivElement>(null);
  const choose = useCallback((chord: Chord, bass: number | undefined, first: Voicing | null) => chooseTile(chord, bass, first, tuning), [tuning]);
  return (
    // Hidden by content-visibility, which keeps the chart's layout and takes its tiles out of focus and hit testing
    // (the shown chart is stacked above the hidden ones' boxes); `inert` would restyle every tile when shown again.
    <div className="chords-chart" data-hidden={shown ? undefined : ""} aria-hidden={shown ? undefined : true}>
      <nav className="chart-groups" aria-label="Chord groups">
        {chart.groups.map((g) => (
          <a key={g.id} href={`#${ids}${g.id}`} data-usage="chords.group" onClick={(e) => {
            e.preventDefault();
            scroll.current?.querySelector(`[data-group="${CSS.escape(g.id)}"]`)?.scrollIntoView({ block: "start" });
          }}>{g.name}</a>
        ))}
      </nav>
      <div className="chart-scroll" ref={scroll}>
        {chart.refusal && <p className="chart-refusal">{chart.refusal}</p>}
        {query.trim() !== "" && chart.groups.length === 0 && <p className="muted">{`No chords match \u201c${query}\u201d.`}</p>}
        {chart.groups.map((g) => (
          <section key={g.id} id={`${ids}${g.id}`} data-group={g.id} className="chart-group" aria-label={g.name}>
            <h2>{g.name}</h2>
            <div className="chart-grid">
              {g.chords.map(({ chord, bass }) => {
                const key = `${chord.id}/${bass ?? ""}`;
                return <ChordTile key={key} chord={chord} bass={bass} tuning={tuning} capo={capo} outlined={outlineKey(chord, bass) === chosen} focusKey={key} usage="chords.pick" onChoose={choose} />;
              })}
            </div>
          </section>
        ))}
      </div>
    </div>
  );
});

/** What outlines a tile: the chord by pitch class and kind, whatever its spelling (a stored Db:minor outlines C#:minor), with its bass. */
function outlineKey(chord: Chord, bass: number | null | undefined): string {
  return `${chordMatchKey(chord)}/${bass ?? ""}`;
}

function outlinedKey(chordId: string, bass: number | null): string | null {
  const chosen = chordById(chordId);
  return chosen ? outlineKey(chosen, bass) : null;
}

/**
 * The chart of the level and root, or of the search. The last few level and
 * root charts stay rendered but hidden, so that going back to one shows it at
 * once, scrolled where it was; a search chart is made anew.
 */
function ChordsChart({ tuning, capo, query }: { tuning: Tuning; capo: number; query: string }) {
  const settings = useStore(chordsSettings);
  const chosen = outlinedKey(settings.chord, settings.bass);
  const searching = query.trim() !== "";
  const sound = `${tuning.strings.join(",")}|${tuning.instrument}|${capo}`;
  const current = `${settings.tier}|${settings.root}`;
  const kept = useRef<{ key: string; tier: ChordTier; root: string; sound: string; used: number }[]>([]);
  const uses = useRef(0);
  // A tuning or capo change redraws every diagram: charts drawn in another tuning go.
  let list = kept.current.filter((k) => k.sound === sound);
  if (!searching) {
    const at = list.find((k) => k.key === current);
    if (at) at.used = ++uses.current;
    else list.push({ key: current, tier: settings.tier, root: settings.root, sound, used: ++uses.current });
    // The least recently shown goes; the others keep their order, since a moved chart would be laid out anew.
    if (list.length > KEPT_CHARTS) {
      const oldest = list.reduce((a, b) => (b.used < a.used ? b : a));
      list = list.filter((k) => k !== oldest);
    }
  }
  kept.current = list;
  return (
    <div className="chart-stack">
      {list.map((k) => {
        const shown = !searching && k.key === current;
        return <ChartPane key={`${k.key}|${k.sound}`} tier={k.tier} root={k.root} query="" tuning={tuning} capo={capo} chosen={shown ? chosen : null} shown={shown} />;
      })}
      {searching && <ChartPane key="search" tier={settings.tier} root={settings.root} query={query} tuning={tuning} capo={capo} chosen={chosen} shown />}
    </div>
  );
}

export function ChordsScreen() {
  const settings = useStore(chordsSettings);
  const timeline = useScreenTimeline("chords");
  const { tuning, capo, sounding } = useScreenTuning();
  const [query, setQuery] = useState("");
  const search = useRef<HTMLInputElement>(null);
  const own = useOwnProgressions();
  const shownChord = chordById(settings.chord) ?? chordById("C:major")!;
  const bass = settings.bass;
  const voicings = useMemo(() => voicingsOf(shownChord, sounding, bass ?? undefined), [shownChord, sounding, bass]);
  const [index, setIndex, setIndexFor] = useVoicingChoice(voicingKey(shownChord, bass, sounding));
  const voicing = voicings[index] ?? voicings[0] ?? null;
  const plat = useStore(platform);
  const transport = useStore(progressionPlayer.transport);

  useEffect(() => referenceSound.use(), []);

  // What the player plays: the timeline in the Chords view, the shown progression in the Progressions view.
  const played = useMemo((): PlayedProgression | null => {
    if (settings.view === "chords") {
      if (timeline.blocks.length === 0) return null;
      const held = own.list.find((p) => p.id === timeline.held);
      return { content: blocksContent(timeline.blocks, timeline.bars), tuning: sounding, pattern: settings.strum, name: held?.name ?? "Chords", source: "timeline" };
    }
    if (settings.view === "progressions") {
      const shown = shownProgression(settings.progression, own.list);
      const content = shown.kind === "built-in" ? builtInContent(shown.progression, keyOf(shown.progression, settings.keys)) : blocksContent(shown.progression.chords, shown.progression.bars);
      return { content, tuning: sounding, pattern: settings.strum, name: shown.progression.name, source: `${shown.kind}:${shown.progression.id}` };
    }
    return null;
  }, [settings.view, settings.strum, settings.progression, settings.keys, timeline.blocks, timeline.bars, timeline.held, own.list, sounding]);

  useProgressionPlayback(played);
  const reported = useRef(played);
  reported.current = played;
  useEffect(() => showOpen("progression", () => {
    const p = reported.current;
    return p ? { name: p.name, settings: { source: p.source, pattern: p.pattern, content: p.content } } : null;
  }), []);

  useEffect(() => {
    const down = (event: KeyboardEvent) => {
      const s = chordsSettings.get();
      if (commandHeld(event, plat) && (event.key === "f" || event.key === "F") && s.view === "chords") {
        event.preventDefault();
        search.current?.focus();
        return;
      }
      if (s.view !== "identify" && timelineKey(event, plat, s.view === "chords" ? "chords" : null)) return;
      if (event.repeat) return;
      if (event.altKey && !event.ctrlKey && !event.metaKey && (event.key === "ArrowLeft" || event.key === "ArrowRight") && s.view === "chords") {
        event.preventDefault();
        const list = voicingsRef.current;
        if (list.length === 0) return;
        const next = Math.min(list.length - 1, Math.max(0, indexRef.current + (event.key === "ArrowLeft" ? -1 : 1)));
        setIndexRef.current(next);
        soundVoicing(list[next], soundingRef.current, "strum");
        return;
      }
      if (!plainKeyAllowed(event) || inTextField(event.target)) return;
      if (s.view === "identify") return;
      const key = event.key;
      if (s.view === "chords" && (key === "s" || key === "S" || key === "a" || key === "A")) {
        const v = voicingRef.current;
        if (v) soundVoicing(v, soundingRef.current, key.toLowerCase() === "s" ? "strum" : "arpeggio");
      } else if (s.view === "chords" && key.startsWith("Arrow")) {
        event.preventDefault();
        moveInChart(key.slice(5).toLowerCase() as "left" | "right" | "up" | "down");
      } else if (s.view === "progressions" && (key === "ArrowUp" || key === "ArrowDown")) {
        if ((event.target as HTMLElement | null)?.getAttribute?.("role") === "slider") return;
        event.preventDefault();
        changeChordsSettings({ tempo: Math.min(240, Math.max(40, s.tempo + (key === "ArrowUp" ? 1 : -1) * (event.shiftKey ? 5 : 1))) });
      }
    };
    window.addEventListener("keydown", down);
    return () => window.removeEventListener("keydown", down);
  }, [plat]);

  const voicingRef = useRef(voicing);
  voicingRef.current = voicing;
  const voicingsRef = useRef(voicings);
  voicingsRef.current = voicings;
  const indexRef = useRef(index);
  indexRef.current = index;
  const setIndexRef = useRef(setIndex);
  setIndexRef.current = setIndex;
  const soundingRef = useRef(sounding);
  soundingRef.current = sounding;
  const queryRef = useRef(query);
  queryRef.current = query;

  function moveInChart(key: "left" | "right" | "up" | "down") {
    const s = chordsSettings.get();
    const chart = chartGroups(s.tier, s.root, queryRef.current, true);
    const flat = chart.groups.flatMap((g) => g.chords);
    const grid = document.querySelector(".chords-chart:not([data-hidden]) .chart-grid");
    const columns = grid ? Math.max(1, getComputedStyle(grid).gridTemplateColumns.split(" ").length) : 4;
    const at = flat.findIndex((c) => c.chord.id === s.chord && (c.bass ?? null) === s.bass);
    const next = chartMove(chart.groups.map((g) => g.chords.length), columns, at, key);
    const target = flat[next];
    if (!target) return;
    changeChordsSettings({ chord: keptChordId(s.chord, target.chord), bass: target.bass ?? null });
    document.querySelector(`.chords-chart:not([data-hidden]) [data-chord="${CSS.escape(`${target.chord.id}/${target.bass ?? ""}`)}"]`)?.scrollIntoView({ block: "nearest" });
  }

  const hints: KeyHint[] = [];
  if (settings.view === "chords") {
    hints.push({ keys: "Space", label: "play / pause" });
    if (timeline.blocks.length > 0) hints.push({ keys: "Return", label: "stop" });
    hints.push({ keys: "← →", label: "chord" }, { keys: "S", label: "strum" }, { keys: "A", label: "arpeggio" });
    if (timeline.selected !== null) hints.push({ keys: "Backspace", label: "remove" });
    hints.push({ keys: "Option+← →", label: "voicing" }, { keys: "Command+F", label: "search" }, { keys: "C", label: "count-in" }, { keys: "M", label: "click" });
  } else if (settings.view === "progressions") {
    hints.push({ keys: "Space", label: "play / pause" }, { keys: "Return", label: "stop" }, { keys: "↓ ↑", label: "tempo" }, { keys: "C", label: "count-in" }, { keys: "M", label: "click" });
  }

  return (
    <div className="screen chords-screen">
      <header className="screen-head chords-head">
        <h1>Chords</h1>
        <div className="chords-controls">
          <Segments label="View" value={settings.view} options={VIEWS} usage="chords.view" onChoose={(view) => changeChordsSettings({ view })} />
          {settings.view === "chords" && (
            <Segments label="Level" value={settings.tier} usage="chords.level" options={TIERS.map((t) => ({ value: t.tier, label: t.name }))}
              onChoose={(tier) => changeChordsSettings({ tier })} />
          )}
          {settings.view === "chords" && (
            <input ref={search} type="search" className="chords-search" aria-label="Search chords" placeholder="Search chords" value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.stopPropagation();
                  setQuery("");
                }
              }} />
          )}
          <TuningMenus tuning={tuning} capo={capo} />
        </div>
        {settings.view === "chords" && query.trim() === "" && (
          <Segments label="Root" value={settings.root} usage="chords.root" options={[{ value: "all", label: "All" }, ...ROOT_NAMES.map((r) => ({ value: r, label: r }))]}
            onChoose={(root) => changeChordsSettings({ root })} />
        )}
      </header>
      {settings.view === "chords" && (
        <div className="chords-body">
          <div className="chords-main">
            <ChordsChart tuning={sounding} capo={capo} query={query} />
            <ProgressionTimeline timeline="chords" tuning={sounding} own={own} onBlockChosen={(chordId, blockBass, frets) => {
              const chord = chordById(chordId);
              if (!chord) return;
              changeChordsSettings({ chord: chordId, bass: blockBass });
              const list = voicingsOf(chord, sounding, blockBass ?? undefined);
              const i = frets ? list.findIndex((v) => v.frets.every((f, k) => f === frets[k])) : 0;
              setIndexFor(voicingKey(chord, blockBass, sounding), Math.max(0, i));
              if (list[Math.max(0, i)]) soundVoicing(list[Math.max(0, i)], sounding, "strum");
            }} />
            <TimelineTransport />
          </div>
          <ChordColumn chord={shownChord} bass={bass} tuning={sounding} capo={capo} voicing={voicing} voicings={voicings} index={voicing ? voicings.indexOf(voicing) : 0}
            onVoicing={setIndex} />
        </div>
      )}
      {settings.view === "progressions" && <ProgressionsView tuning={sounding} own={own} />}
      {settings.view === "identify" && <IdentifyView tuning={sounding} onString={soundString} />}
      <CountInOverlay status={transport.status} />
      <KeyHints hints={hints} />
    </div>
  );
}
