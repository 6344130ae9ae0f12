// The right column of an open tab: the song, the mixer with its Metronome
// row, the notes and the reset footer. It folds to a rail.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import { useEffect, useRef, useState } from "react";
import { library } from "../../shell/library";
import { log } from "../../shell/log";
import { useStore } from "../../shell/store";
import { tracksRailed } from "../../practice/column_views";
import { toggleRail, useShownRailed } from "../../shell/room";
import { Tip } from "../../shell/Tip";
import { noteNames, tabTuning } from "../../theory/tunings";
import type { Retuning, RetuningPlan, TrackInfo } from "../retuning";
import type { ScalePattern } from "../../theory/scales";
import type { DetailRow } from "../song_key";
import { ChangeTuning } from "./ChangeTuning";
import { resetLines, type TabPlayer } from "../tab_player";
import { MixerRows, type TrackRow } from "./MixerRows";

export type { TrackRow };

export const NOTES_LIMIT = 10_000;
const NOTES_DELAY_MS = 500;

/** Notes saved 500 ms after typing stops, when the field loses focus and when the tab is left. */
function Notes({ id, initial }: { id: string; initial: string }) {
  const [text, setText] = useState(initial);
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const save = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const notes = pending.current;
    if (notes === null) return;
    pending.current = null;
    library.run("setTabNotes", { id, notes }).catch((error) => log.error("tab notes", error));
  };

  useEffect(() => save, [id]);

  return (
    <textarea
      className="tab-notes"
      aria-label="Your notes on this tab"
      placeholder="Your notes on this tab"
      maxLength={NOTES_LIMIT}
      value={text}
      onChange={(event) => {
        setText(event.target.value);
        pending.current = event.target.value;
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(save, NOTES_DELAY_MS);
      }}
      onBlur={save}
      onKeyDown={(event) => {
        if (event.key === "Escape") event.currentTarget.blur();
      }}
    />
  );
}

/** The retuned tuning as the reset names it, or null when the tab plays in its file's tuning. */
function retunedAs(plan: RetuningPlan | null): { tuning: string; capo: number } | null {
  if (!plan) return null;
  const { strings, capo } = plan.retuning;
  return { tuning: tabTuning(strings, 0)?.tuning.name ?? noteNames(strings), capo };
}

function ResetFooter({ title, player, retune }: { title: string; player: TabPlayer; retune: TracksColumnRetune | null }) {
  const state = useStore(player.state);
  const retuning = retunedAs(retune?.plan ?? null);
  const allowed = player.canReset(retuning !== null);
  const differences = resetLines(state, retuning);
  const reset = () => {
    player.reset();
    // A reset also plays the tab in its file's tuning again.
    if (retuning && retune) retune.onApply(null);
  };
  return (
    <AlertDialog.Root>
      <AlertDialog.Trigger asChild>
        <button type="button" className="reset-tab" disabled={!allowed} data-usage="tabs.reset">
          Reset Tab to Defaults
        </button>
      </AlertDialog.Trigger>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="dialog-overlay" />
        <AlertDialog.Content className="dialog alert">
          <AlertDialog.Title>Reset “{title}” to Defaults?</AlertDialog.Title>
          <AlertDialog.Description asChild>
            <ul className="reset-list">
              {differences.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </AlertDialog.Description>
          <div className="dialog-buttons">
            <AlertDialog.Cancel asChild>
              <button type="button" data-usage="tabs.reset.confirm" data-usage-option="no">
                Cancel
              </button>
            </AlertDialog.Cancel>
            <AlertDialog.Action asChild>
              <button type="button" className="primary" data-usage="tabs.reset.confirm" data-usage-option="yes" onClick={reset}>
                Reset
              </button>
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

function ScaleLink({ pattern, text, usage, onOpen }: { pattern: ScalePattern; text: string; usage: string; onOpen: (pattern: ScalePattern) => void }) {
  return (
    <Tip label="Open in Scales" side="left">
      <button type="button" className="link-button detail-link" data-usage={usage} data-usage-option={pattern.id} onClick={() => onOpen(pattern)}>
        {text}
      </button>
    </Tip>
  );
}

function Details({ rows, onOpenScale }: { rows: DetailRow[]; onOpenScale?: (pattern: ScalePattern) => void }) {
  return (
    <dl className="song-rows detail-rows">
      {rows.map((r) => (
        <div key={r.label} className="detail-row" data-row={r.label}>
          <dt>{r.label}</dt>
          <dd>
            {r.link && onOpenScale ? (
              <ScaleLink pattern={r.link} text={r.value} usage="tabs.song-scale" onOpen={onOpenScale} />
            ) : (
              <span className="detail-value">{r.value}</span>
            )}
            {r.caution && <span className="detail-caution">{r.caution}</span>}
            {r.lines.map((line, i) => {
              const link = r.lineLinks?.[i];
              return link && onOpenScale ? (
                <span key={line} className="detail-line">
                  or <ScaleLink pattern={link} text={link.name} usage="tabs.song-second-scale" onOpen={onOpenScale} />
                </span>
              ) : (
                <span key={line} className="detail-line">{line}</span>
              );
            })}
          </dd>
        </div>
      ))}
    </dl>
  );
}

function trackNames(tracks: TrackRow[] | null): string[] {
  const names: string[] = [];
  for (const t of tracks ?? []) names[t.index] = t.name;
  return names;
}

type TracksColumnRetune = { infos: TrackInfo[]; plan: RetuningPlan | null; disabled: boolean; onApply: (r: Retuning | null) => void };

export function TracksColumn({
  id, title, artist, notes, tracks, shown, onShow, player, failed, details = [], retune = null, onOpenScale,
}: {
  id: string;
  title: string | null;
  artist: string | null;
  /** null while the tab is not known yet. */
  notes: string | null;
  /** null while loading. */
  tracks: TrackRow[] | null;
  shown: number;
  onShow: (track: number) => void;
  player: TabPlayer;
  failed: boolean;
  /** Tuning, key and scale rows of the shown track. */
  details?: DetailRow[];
  /** The retuning of the open tab and what changes it. */
  retune?: TracksColumnRetune | null;
  /** Opens a scale of the song's key on the Scales screen. */
  onOpenScale?: (pattern: ScalePattern) => void;
}) {
  const stored = useStore(tracksRailed);
  const railed = useShownRailed("tracks", stored);
  const toggle = () => toggleRail("tracks", stored, (r) => tracksRailed.set(r));
  if (railed) {
    return (
      <aside className="tracks-column" data-railed="true" aria-label="Tracks">
        <Tip label="Show Tracks" side="left">
          <button type="button" className="icon-button" aria-label="Show Tracks" data-usage="column.right" onClick={toggle}>
            ‹
          </button>
        </Tip>
      </aside>
    );
  }
  return (
    <aside className="tracks-column" aria-label="Tracks">
      <header className="column-head">
        <h2>Tracks</h2>
        <Tip label="Hide Tracks" side="left">
          <button type="button" className="icon-button" aria-label="Hide Tracks" data-usage="column.right" onClick={toggle}>
            ›
          </button>
        </Tip>
      </header>
      <section className="column-section">
        <h3>Song</h3>
        <dl className="song-rows">
          <dt>Title</dt>
          <dd>{title ?? <span className="placeholder-text" />}</dd>
          <dt>Artist</dt>
          <dd>{artist === null ? <span className="placeholder-text" /> : artist || "–"}</dd>
        </dl>
        {details.length > 0 && <Details rows={details} onOpenScale={onOpenScale} />}
        {retune && <ChangeTuning infos={retune.infos} plan={retune.plan} track={shown} names={trackNames(tracks)} disabled={retune.disabled} onApply={retune.onApply} />}
      </section>
      <section className="column-section">
        <h3>Tracks</h3>
        {failed ? null : <MixerRows tracks={tracks} shown={shown} onShow={onShow} player={player} onClickVolume={(v) => player.setClickVolume(v)} />}
      </section>
      <section className="column-section">
        <h3>Notes</h3>
        {notes !== null && <Notes key={id} id={id} initial={notes} />}
      </section>
      <footer className="column-foot">
        <ResetFooter title={title ?? ""} player={player} retune={retune} />
      </footer>
    </aside>
  );
}
