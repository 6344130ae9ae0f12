// The Tuner screen's column of tunings for reference: every tuning in its
// groups, or the searched ones; Ctrl+F opens it and focuses the search.
import { useEffect, useRef, useState } from "react";
import { plainKeyAllowed } from "../shell/platform";
import { createStoredStore, useStore } from "../shell/store";
import { railedKey } from "../shell/stored_state";
import { Tip } from "../shell/Tip";
import { useOwnTunings } from "../theory/own_tunings";
import type { Tuning } from "../theory/tuning";
import { allTuningGroups, noteLine, searchTunings } from "../theory/tunings";

const tuningsRailed = createStoredStore(railedKey("tunings"));

function Row({ tuning }: { tuning: Tuning }) {
  return (
    <li className="tuner-tuning">
      <span>{tuning.name}</span>
      <span className="tuning-line">{noteLine(tuning)}</span>
    </li>
  );
}

export function TuningsColumn() {
  const railed = useStore(tuningsRailed);
  const { own } = useOwnTunings();
  const [query, setQuery] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "f" || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      if (!plainKeyAllowed({ ...e, ctrlKey: false, metaKey: false, altKey: false } as KeyboardEvent)) return;
      e.preventDefault();
      tuningsRailed.set(false);
      window.setTimeout(() => {
        field.current?.focus();
        field.current?.select();
      }, 0);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  if (railed) {
    return (
      <aside className="tuner-column" data-railed="true" aria-label="Tunings">
        <Tip label="Show Tunings" side="left">
          <button type="button" className="icon-button" aria-label="Show Tunings" data-usage="column.right" onClick={() => tuningsRailed.set(false)}>‹</button>
        </Tip>
      </aside>
    );
  }
  const groups = allTuningGroups(own);
  const found = query.trim() === "" ? null : searchTunings(query, groups.flatMap((g) => g.tunings));
  return (
    <aside className="tuner-column" aria-label="Tunings">
      <header className="column-head">
        <h2>Tunings</h2>
        <Tip label="Hide Tunings" side="left">
          <button type="button" className="icon-button" aria-label="Hide Tunings" data-usage="column.right" onClick={() => tuningsRailed.set(true)}>›</button>
        </Tip>
      </header>
      <input ref={field} type="search" className="tuning-search" placeholder="Search tunings" aria-label="Search tunings" value={query}
        data-usage="tuner.search" data-usage-option="clear" onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && query === "") (e.target as HTMLInputElement).blur();
        }} />
      <div className="tuning-list">
        {found ? (
          found.length === 0 ? (
            <p>No tunings match “{query.trim()}”.</p>
          ) : (
            <ul aria-label="Tunings found">{found.map((t) => <Row key={t.id} tuning={t} />)}</ul>
          )
        ) : (
          groups.map((g) => (
            <section key={g.caption} aria-label={g.caption ?? undefined}>
              <h3>{g.caption}</h3>
              <ul>{g.tunings.map((t) => <Row key={t.id} tuning={t} />)}</ul>
            </section>
          ))
        )}
      </div>
    </aside>
  );
}
