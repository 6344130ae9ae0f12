// The Marketplace screen: side column, start page, results, kind and pack
// pages, the add controls, the list "What’s inside" with its previews, and the
// offline and refusal panels.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Fragment, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { invoke, listen } from "../bridge";
import { clockOffset, engine } from "../player/engine";
import { pageClock } from "../player/follow";
import { readTab } from "../player/gp_reader";
import { installedPacks } from "../player/shared_sound";
import { log } from "../shell/log";
import { navigate as goTo } from "../shell/shell_state";
import { createStoredStore, useStore } from "../shell/store";
import { onOff, played, used } from "../usage";
import { addButtonText, addState, type AddState, countLine, priceText, simpleMarkdown, type Inline } from "./add_state";
import { type Card, type Catalogue, KIND_IDS, KIND_TEXTS, type KindId, MarketplaceRefusal, type PackLine } from "./catalogue";
import { exerciseCountText, filterChoices, kindCount, listedPacks, moreLikeThis, packCountText, results, rowColumns } from "./listing";
import {
  addPack, adds, announcement, catalogueQuery, followOffline, imageQuery, itemsHeld, kindPageQuery, landed, marketRead, navigation,
  offline, packPageQuery, packsInLibraryQuery, refetchMarket, releaseImagesOnRemoval, screenOpen,
} from "./market_data";
import { checkTrail, type MarketNavigation, navigate, type NavigationAction, SORTS, type View } from "./navigation";
import { createPreview } from "./preview";

const column = createStoredStore<{ railed: boolean }>({
  key: "chordova.marketplaceColumn",
  read(text) {
    try {
      const value = JSON.parse(text ?? "null") as { railed?: unknown } | null;
      return { railed: typeof value?.railed === "boolean" ? value.railed : false };
    } catch {
      return { railed: false };
    }
  },
  write: (value) => JSON.stringify(value),
});

const preview = createPreview({
  engine, invoke: (c, a) => invoke(c, a), listen, clock: clockOffset, now: pageClock, packs: () => installedPacks.get(),
  fetchFile: (pack, item) => marketRead<Uint8Array>("marketplace_exercise_file", { pack, item, why: "listen" }),
  readTab: (bytes) => readTab(bytes), played, log,
});

const act = (a: NavigationAction) => navigation.set((n) => navigate(n, a));
const lastView = (n: MarketNavigation): View => n.trail[n.trail.length - 1];

function viewTitle(view: View, catalogue: Catalogue | undefined): string {
  switch (view.name) {
    case "start":
      return "Discover";
    case "pack":
      return catalogue?.packs.find((p) => p.id === view.id)?.title ?? "Pack";
    case "kind":
      return kindTitle(view.kind, catalogue);
    case "results":
      if (view.base.by === "all") return "All Items";
      if (view.base.by === "kind") return kindTitle(view.base.kind, catalogue);
      if (view.base.by === "row") return view.base.title;
      return "Results";
  }
}
const kindTitle = (kind: KindId, catalogue: Catalogue | undefined) => catalogue?.kinds.find((k) => k.id === kind)?.title ?? KIND_TEXTS[kind].plural;

/** What the packs-in-library answer and the adds say of each card. */
function useStates() {
  const held = useQuery(packsInLibraryQuery).data;
  const running = useStore(adds);
  return (card: Card): { state: AddState; have: number } => {
    const have = itemsHeld(held, card.id).length;
    const latest = running.get(card.id);
    return { state: addState(card, have, latest === "running", latest === "failed"), have };
  };
}

function useListed(catalogue: Catalogue) {
  const states = useStates();
  const { hide } = useStore(navigation);
  const kept = useStore(landed);
  const running = useStore(adds);
  const keep = new Set([...kept, ...[...running].filter(([, v]) => v === "running").map(([k]) => k)]);
  return listedPacks(catalogue, hide, (card) => states(card).state.kind === "inLibrary", keep);
}

function Markdown({ text }: { text: string }) {
  const spans = (parts: Inline[]) =>
    parts.map((p, i) => (p.bold ? <strong key={i}>{p.text}</strong> : p.italic ? <em key={i}>{p.text}</em> : <Fragment key={i}>{p.text}</Fragment>));
  return (
    <div className="markdown">
      {simpleMarkdown(text).map((block, i) =>
        block.type === "paragraph" ? <p key={i}>{spans(block.inline)}</p> : <ul key={i}>{block.items.map((item, j) => <li key={j}>{spans(item)}</li>)}</ul>,
      )}
    </div>
  );
}

function Cover({ card, label = true }: { card: Card; label?: boolean }) {
  const image = useQuery({ ...imageQuery(card.cover ?? ""), enabled: card.cover !== undefined });
  return (
    <div className="market-cover" style={{ backgroundColor: card.colour }}>
      {image.data ? (
        <img src={image.data} alt="" />
      ) : (
        <svg viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
          {[1, 1.3, 1.6, 2, 2.4, 2.9].map((w, n) => <line key={n} x1="0" y1={30 + 9 * n + 7} x2="100" y2={30 + 9 * n - 7} strokeWidth={w} />)}
        </svg>
      )}
      {label && <span className="kind-label">{KIND_TEXTS[card.kind].singular}</span>}
    </div>
  );
}

/**
 * Whether a control has landed: the state it showed last was "adding" and the
 * new one is another. A control that mounts in a state has not landed.
 */
function useLanded(kind: AddState["kind"]): boolean {
  const [shown, setShown] = useState(kind);
  const [landed, setLanded] = useState(false);
  if (shown !== kind) {
    setShown(kind);
    setLanded(shown === "adding");
  }
  return landed;
}

/** The badge "In Library" with its check mark; a landed one flashes, draws its check and lifts its words. */
function InLibraryBadge({ landed, tile = false }: { landed: boolean; tile?: boolean }) {
  return (
    <span className={`in-library ${tile ? "tile-badge" : "page-badge"}${landed ? " landed" : ""}`} role={tile ? undefined : "status"}>
      <svg viewBox="0 0 16 16" aria-hidden="true">
        <path d="M3.5 8.5 6.5 11.5 12.5 4.5" pathLength={1} />
      </svg>
      <span className="words">In Library</span>
    </span>
  );
}

function Spinner() {
  return <span className="market-spinner" aria-hidden="true" />;
}

/** The big add control of the carousel ("hero") and the pack page ("page"). */
function AddControl({ card, from, after }: { card: Card; from: "hero" | "page"; after?: ReactNode }) {
  const client = useQueryClient();
  const { state, have } = useStates()(card);
  const button = useRef<HTMLButtonElement>(null);
  const focusWatch = useRef(false);
  const before = useRef(state.kind);
  const landed = useLanded(state.kind);
  useEffect(() => {
    if (before.current === "adding" && state.kind !== "adding") {
      if (focusWatch.current && document.activeElement === document.body) {
        const target = state.kind === "inLibrary" ? document.querySelector<HTMLElement>(`[data-after="${from}-${card.id}"]`) : button.current;
        target?.focus();
      }
      focusWatch.current = false;
    }
    before.current = state.kind;
  }, [state.kind, card.id, from]);
  if (state.kind === "needsNewer") return null;
  const start = () => {
    focusWatch.current = document.activeElement === button.current;
    void addPack(client, card, from);
  };
  const text = addButtonText(state, card, from === "hero");
  const showAfter = (state.kind === "adding" || state.kind === "partly") && have > 0 ? true : state.kind === "failed" ? have > 0 : state.kind === "inLibrary";
  return (
    <div className="market-add">
      {state.kind === "failed" && <p className="add-failed">Couldn’t add “{card.title}”. Try again.</p>}
      {(state.kind === "adding" || state.kind === "partly") && have > 0 && <p className="add-count">{countLine(have, "of" in state ? state.of : 0)}</p>}
      {state.kind === "inLibrary" ? (
        <InLibraryBadge landed={landed} />
      ) : (
        text && (
          <button ref={button} type="button" className="primary" aria-disabled={state.kind === "adding"} data-usage="market.add" data-usage-option={from}
            onClick={() => state.kind !== "adding" && start()}>
            {state.kind === "adding" && <Spinner />}
            {text}
          </button>
        )
      )}
      {showAfter && after}
    </div>
  );
}

function TileState({ state, have, card, landed }: { state: AddState; have: number; card: Card; landed: boolean }) {
  const price = <span className="price-badge">{priceText(card).toUpperCase()}</span>;
  switch (state.kind) {
    case "inLibrary":
      return <InLibraryBadge landed={landed} tile />;
    case "partly":
      return <span>{countLine(have, state.of)}</span>;
    case "adding":
      return have > 0 ? <span>{countLine(have, state.of)}</span> : price;
    case "failed":
      return <span className="dim">Couldn’t add. Try again.</span>;
    case "needsNewer":
      return <span className="dim">{priceText(card)}</span>;
    case "add":
      return price;
  }
}

function Tile({ card, where }: { card: Card; where: "row" | "results" | "more" }) {
  const client = useQueryClient();
  const { state, have } = useStates()(card);
  const landed = useLanded(state.kind);
  return (
    <article className="market-tile">
      <Cover card={card} />
      <button type="button" className="tile-title" data-after={`tile-${card.id}`} data-usage="market.tile" data-usage-option={where}
        onClick={() => act({ type: "pack", id: card.id })}>
        {card.title}
      </button>
      <p className="quiet">{exerciseCountText(card.summary.exercises.length)}</p>
      <div className="tile-foot">
        <TileState state={state} have={have} card={card} landed={landed} />
        {state.kind === "adding" ? (
          <Spinner />
        ) : (
          (state.kind === "add" || state.kind === "partly" || state.kind === "failed") && (
            <button type="button" className="small" aria-label={`Add ${card.title}`} data-usage="market.add" data-usage-option="tile"
              onClick={() => void addPack(client, card, "tile")}>
              Add
            </button>
          )
        )}
      </div>
    </article>
  );
}

function Grid({ cards, where }: { cards: Card[]; where: "row" | "results" | "more" }) {
  return <div className="market-grid">{cards.map((c) => <Tile key={c.id} card={c} where={where} />)}</div>;
}

function Carousel({ cards }: { cards: Card[] }) {
  const n = useStore(navigation);
  const index = n.hero < cards.length ? n.hero : 0;
  const card = cards[index];
  const [paused, setPaused] = useState(false);
  const [restart, setRestart] = useState(0);
  const reduced = globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  useEffect(() => {
    if (cards.length < 2 || paused || reduced) return;
    const timer = setTimeout(() => act({ type: "hero", index: (index + 1) % cards.length }), 8000);
    return () => clearTimeout(timer);
  }, [index, paused, reduced, cards.length, restart]);
  if (!card) return null;
  const choose = (i: number) => {
    act({ type: "hero", index: (i + cards.length) % cards.length });
    setRestart((r) => r + 1);
  };
  return (
    <section className="market-hero" aria-roledescription="carousel" aria-label="Featured packs"
      onMouseEnter={() => setPaused(true)} onMouseLeave={() => setPaused(false)} onFocus={() => setPaused(true)} onBlur={() => setPaused(false)}>
      <Cover card={card} label={false} />
      <div className="hero-text">
        <span className="kind-label">{KIND_TEXTS[card.kind].singular}</span>
        <h2>{card.title}</h2>
        <p>{card.subtitle}</p>
        <p className="quiet">{exerciseCountText(card.summary.exercises.length)} · {priceText(card)}</p>
        <div className="hero-actions">
          <AddControl key={card.id} card={card} from="hero" />
          <button type="button" data-after={`hero-${card.id}`} data-usage="market.hero" data-usage-option="view" onClick={() => act({ type: "pack", id: card.id })}>
            View
          </button>
        </div>
      </div>
      {cards.length > 1 && (
        <div className="hero-nav">
          <button type="button" aria-label="Previous featured pack" data-usage="market.hero" data-usage-option="arrow" onClick={() => choose(index - 1)}>‹</button>
          {cards.map((c, i) => (
            <button key={`${c.id}-${i}`} type="button" className={`dot ${i === index ? "current" : ""} ${paused || reduced ? "" : "filling"}`}
              aria-label={`Show ${c.title}`} aria-current={i === index} data-usage="market.hero" data-usage-option="dot" onClick={() => choose(i)} />
          ))}
          <button type="button" aria-label="Next featured pack" data-usage="market.hero" data-usage-option="arrow" onClick={() => choose(index + 1)}>›</button>
        </div>
      )}
    </section>
  );
}

function Row({ title, cards, ids }: { title: string; cards: Card[]; ids: string[] }) {
  const grid = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(4);
  useLayoutEffect(() => {
    const el = grid.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setColumns(rowColumns(el.clientWidth)));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  if (cards.length === 0) return null;
  return (
    <section className="market-row">
      <header>
        <h2>{title}</h2>
        <button type="button" className="link" data-usage="market.see-all" onClick={() => act({ type: "row", title, packs: ids })}>See all</button>
      </header>
      <div ref={grid}>
        <Grid cards={cards.slice(0, columns)} where="row" />
      </div>
    </section>
  );
}

function KindTiles({ catalogue, listed }: { catalogue: Catalogue; listed: Card[] }) {
  return (
    <section className="market-kinds">
      <h2>Kinds</h2>
      <div className="market-grid">
        {catalogue.kinds.map((k) => (
          <button key={k.id} type="button" className={`kind-tile ${k.status === "progress" ? "dim" : ""}`} data-usage="market.kind" data-usage-option={k.id}
            onClick={() => act({ type: "kind", kind: k.id, status: k.status })}>
            <span className="kind-icon" aria-hidden="true">{KIND_TEXTS[k.id].icon}</span>
            <strong>{k.title}</strong>
            <span className="blurb">{k.blurb}</span>
            <span className="quiet">{k.status === "progress" ? "Coming soon" : packCountText(kindCount(listed, k.id))}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

function StartPage({ catalogue }: { catalogue: Catalogue }) {
  const listed = useListed(catalogue);
  return (
    <div className="market-start">
      {catalogue.start.map((section, i) => {
        if (section.type === "hero")
          return <Carousel key={i} cards={section.packs.map((id) => catalogue.packs.find((p) => p.id === id)).filter((c): c is Card => !!c)} />;
        if (section.type === "row")
          return <Row key={i} title={section.title} ids={section.packs} cards={section.packs.map((id) => listed.find((p) => p.id === id)).filter((c): c is Card => !!c)} />;
        return <KindTiles key={i} catalogue={catalogue} listed={listed} />;
      })}
    </div>
  );
}

function Results({ catalogue, view }: { catalogue: Catalogue; view: Extract<View, { name: "results" }> }) {
  const n = useStore(navigation);
  const listed = useListed(catalogue);
  const found = results(listed, view.base, n);
  const [menu, setMenu] = useState(false);
  const chips = (["style", "technique", "level"] as const).flatMap((group) => n.filters[group].map((value) => ({ group, value })));
  const sortLabel = SORTS.find((s) => s.sort === n.sort)!.label;
  return (
    <section className="market-results">
      <header>
        <h2>{viewTitle(view, catalogue)} <span className="quiet">{found.length}</span></h2>
        <div className="sort">
          <button type="button" aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu(!menu)}>Sort: {sortLabel}</button>
          {menu && (
            <div role="menu">
              {SORTS.map((s) => (
                <button key={s.sort} type="button" role="menuitemradio" aria-checked={s.sort === n.sort} data-usage="market.sort" data-usage-option={s.sort}
                  onClick={() => { act({ type: "sort", sort: s.sort }); setMenu(false); }}>
                  {s.label}
                </button>
              ))}
            </div>
          )}
        </div>
      </header>
      {chips.length > 0 && (
        <div className="chips">
          {chips.map(({ group, value }) => (
            <button key={`${group}:${value}`} type="button" className="chip" aria-label={`Remove ${value}`} data-usage="market.filter" data-usage-option={group}
              onClick={() => act({ type: "filter", group, value })}>
              {value} ×
            </button>
          ))}
        </div>
      )}
      {found.length > 0 ? (
        <Grid cards={found} where="results" />
      ) : results(catalogue.packs, view.base, n).length > 0 ? (
        <p className="empty">Everything here is in your library.</p>
      ) : (
        <p className="empty">
          No packs match. <button type="button" data-usage="market.clear-filters" onClick={() => act({ type: "clearFilters" })}>Clear Filters</button>
        </p>
      )}
    </section>
  );
}

function RefusalPanel({ error, again }: { error: unknown; again: () => void }) {
  const code = error instanceof MarketplaceRefusal ? error.code : "unreadable";
  if (code === "unreachable") return null;
  if (code === "needs_newer_app") return <div className="market-refusal"><p>The marketplace needs a newer version of Chordova.</p></div>;
  return (
    <div className="market-refusal">
      <p>The marketplace can’t be shown right now.</p>
      <button type="button" data-usage="market.retry" onClick={again}>Try Again</button>
    </div>
  );
}

function KindView({ kind }: { kind: KindId }) {
  const page = useQuery(kindPageQuery(kind));
  if (page.error) return <RefusalPanel error={page.error} again={() => void page.refetch()} />;
  if (!page.data) return <div className="placeholder" style={{ height: 300 }} />;
  return (
    <section className="market-kind-page">
      {page.data.blocks.map((b, i) =>
        b.type === "hero" ? (
          <header key={i} className="kind-hero">
            <span className="small-caps">{b.label}</span>
            <h2>{b.title}</h2>
            <p>{b.text}</p>
            <span className="kind-icon faint" aria-hidden="true">{KIND_TEXTS[kind].icon}</span>
          </header>
        ) : (
          <aside key={i} className="kind-note">
            <span aria-hidden="true">ℹ</span>
            <div><strong>{b.title}</strong><p>{b.text}</p></div>
          </aside>
        ),
      )}
    </section>
  );
}

/** The bar along the playing row's bottom edge, redrawn on each frame without the list. */
function PreviewProgress() {
  const bar = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const draw = () => {
      if (bar.current) bar.current.style.width = `${preview.progress.get() * 100}%`;
    };
    draw();
    return preview.progress.subscribe(draw);
  }, []);
  return <span ref={bar} className="progress" aria-hidden="true" />;
}

function Inside({ card, lines }: { card: Card; lines: PackLine[] }) {
  const listenState = useStore(preview.state);
  return (
    <section className="market-inside">
      <h3>What’s inside</h3>
      <ol>
        {lines.map((line, i) => {
          const playing = listenState.pack === card.id && listenState.playing === i;
          const failed = listenState.pack === card.id && listenState.failed.includes(i);
          return (
            <li key={line.item} className={playing ? "playing" : ""}>
              <button type="button" className="play" aria-label={`${playing ? "Stop" : "Play"} ${line.name}`} aria-disabled={failed}
                data-usage="market.listen" data-usage-option={playing ? "stop" : "play"}
                onClick={() => (failed ? undefined : playing ? preview.stop() : void preview.play(card, line, i))}>
                {playing ? "■" : "▶"}
              </button>
              <span className="number">{String(i + 1).padStart(2, "0")}</span>
              <span className="name">{line.name}</span>
              <span className="quiet">{failed ? "Can’t play this one." : `${line.target} BPM`}</span>
              {playing && <PreviewProgress />}
            </li>
          );
        })}
      </ol>
    </section>
  );
}

function openInExercises(card: Card, lines: PackLine[]): void {
  void invoke<{ exercises: { id: string; pack: { id: string; item: string } | null }[] }>("library_exercises").then(
    ({ exercises }) => {
      for (const line of lines) {
        const found = exercises.find((e) => e.pack?.id === card.id && e.pack.item === line.item);
        if (found) return goTo("exercises", found.id);
      }
      goTo("exercises");
    },
    () => goTo("exercises"),
  );
}

function PackView({ catalogue, id, back }: { catalogue: Catalogue; id: string; back: View | null }) {
  const card = catalogue.packs.find((p) => p.id === id)!;
  const page = useQuery(packPageQuery(id));
  useEffect(() => {
    preview.enter(id);
    return () => preview.leave();
  }, [id]);
  const blocks = page.data?.blocks ?? [];
  const lines = page.data?.exercises ?? [];
  const more = moreLikeThis(catalogue, card);
  return (
    <article className="market-pack">
      {back && (
        <button type="button" className="back" data-usage="market.back" onClick={() => act({ type: "back" })}>
          ‹ {viewTitle(back, catalogue)}
        </button>
      )}
      {page.error ? (
        <RefusalPanel error={page.error} again={() => void page.refetch()} />
      ) : !page.data ? (
        <div className="placeholder" style={{ height: 300 }} />
      ) : (
        <div className="pack-columns">
          <div className="pack-main">
            {blocks.some((b) => b.type === "hero") && (
              <header className="pack-hero">
                <Cover card={card} label={false} />
                <div>
                  <p className="tags">{[KIND_TEXTS[card.kind].singular, ...card.style, card.level].filter((t) => t !== "").join(" · ")}</p>
                  <h2>{card.title}</h2>
                  <p>{card.subtitle}</p>
                </div>
              </header>
            )}
            {blocks.map((b, i) =>
              b.type === "text" ? <Markdown key={i} text={b.markdown} /> : b.type === "inside" ? <Inside key={i} card={card} lines={lines} /> :
              b.type === "more" && more.length > 0 ? <section key={i}><h3>More like this</h3><Grid cards={more} where="more" /></section> : null,
            )}
          </div>
          <aside className="pack-aside" aria-label="Price and facts">
            <p className="price">{priceText(card)}</p>
            <AddControl card={card} from="page"
              after={<button type="button" data-after={`page-${card.id}`} data-usage="market.open" onClick={() => openInExercises(card, lines)}>Open in Exercises</button>} />
            {blocks.some((b) => b.type === "facts") && (
              <dl>
                <dt>Exercises</dt><dd>{card.summary.exercises.length}</dd>
                <dt>Tuning</dt><dd>{card.tuning}</dd>
                <dt>Level</dt><dd>{card.level}</dd>
              </dl>
            )}
          </aside>
        </div>
      )}
    </article>
  );
}

function SideColumn({ catalogue }: { catalogue: Catalogue | undefined }) {
  const n = useStore(navigation);
  const { railed } = useStore(column);
  const listed = useListed(catalogue ?? { kinds: [], start: [], packs: [] });
  const markView = [...n.trail].reverse().find((v) => v.name !== "pack") ?? { name: "start" };
  const anyFilter = n.filters.style.length + n.filters.technique.length + n.filters.level.length > 0;
  const marked =
    markView.name === "start" ? "start" :
    markView.name === "kind" ? markView.kind :
    markView.name === "results" && markView.base.by === "kind" ? markView.base.kind :
    markView.name === "results" && markView.base.by === "row" ? (anyFilter ? "all" : null) : "all";
  const kinds = catalogue?.kinds ?? KIND_IDS.map((id) => ({ id, title: KIND_TEXTS[id].plural, status: "available" as const, blurb: "" }));
  const toggle = () => column.set({ railed: !railed });
  if (railed)
    return (
      <aside className="market-side railed" aria-label="Marketplace">
        <button type="button" className="icon-button" aria-label="Expand marketplace" data-usage="column.left" data-usage-option="expand" onClick={toggle}>»</button>
      </aside>
    );
  return (
    <aside className="market-side" aria-label="Marketplace">
      <header>
        <h2>Marketplace</h2>
        <button type="button" className="icon-button" aria-label="Collapse marketplace" data-usage="column.left" data-usage-option="collapse" onClick={toggle}>«</button>
      </header>
      <input type="search" placeholder="Search packs, styles, techniques" aria-label="Search packs, styles, techniques" value={n.search}
        data-usage="market.search" onChange={(e) => act({ type: "search", text: e.target.value })} />
      <nav aria-label="Browse">
        <h3>Browse</h3>
        <button type="button" aria-current={marked === "start" ? "page" : undefined} data-usage="market.view" data-usage-option="discover" onClick={() => act({ type: "start" })}>Discover</button>
        <button type="button" aria-current={marked === "all" ? "page" : undefined} data-usage="market.view" data-usage-option="all" disabled={!catalogue}
          onClick={() => act({ type: "all" })}>
          All Items {catalogue && <span className="count">{listed.length}</span>}
        </button>
        <h3>KINDS</h3>
        {kinds.map((k) => (
          <button key={k.id} type="button" disabled={!catalogue} aria-current={marked === k.id ? "page" : undefined} data-usage="market.kind" data-usage-option={k.id}
            onClick={() => act({ type: "kind", kind: k.id, status: k.status })}>
            {k.title} {catalogue && (k.status === "progress" ? <span className="badge">Soon</span> : <span className="count">{kindCount(listed, k.id)}</span>)}
          </button>
        ))}
      </nav>
      {catalogue && filterChoices(catalogue).map(({ group, label, values }) => (
        <section key={group} className="filter-group">
          <h3>{label.toUpperCase()}</h3>
          {values.map((value) => (
            <button key={value} type="button" className="chip" aria-pressed={n.filters[group].includes(value)} data-usage="market.filter" data-usage-option={group}
              onClick={() => act({ type: "filter", group, value })}>
              {value}
            </button>
          ))}
        </section>
      ))}
      <label className="market-hide">
        <input type="checkbox" role="switch" checked={n.hide} onChange={(e) => { act({ type: "hide", hide: e.target.checked }); used("market.hide", "button", { option: onOff(e.target.checked) }); }} />
        Hide what’s in my library
      </label>
    </aside>
  );
}

/** Scroll per depth: back restores, the same view keeps, anything else goes to the top. */
function useScrollPerDepth(centre: React.RefObject<HTMLDivElement | null>, trail: View[]) {
  const previous = useRef<View[]>(trail);
  const positions = useRef<number[]>([]);
  useLayoutEffect(() => {
    const el = centre.current;
    const old = previous.current;
    previous.current = trail;
    if (!el || old === trail) return;
    positions.current[old.length - 1] = el.scrollTop;
    const prefix = trail.length < old.length && trail.every((v, i) => JSON.stringify(v) === JSON.stringify(old[i]));
    if (prefix) el.scrollTop = positions.current[trail.length - 1] ?? 0;
    else if (!(trail.length === old.length && JSON.stringify(trail[trail.length - 1]) === JSON.stringify(old[old.length - 1]))) el.scrollTop = 0;
  }, [trail, centre]);
}

export function StoreScreen() {
  const client = useQueryClient();
  const catalogue = useQuery(catalogueQuery);
  const n = useStore(navigation);
  const isOffline = useStore(offline);
  const said = useStore(announcement);
  const centre = useRef<HTMLDivElement>(null);
  useScrollPerDepth(centre, n.trail);
  useEffect(() => {
    screenOpen.set(true);
    offline.set(false);
    const stop = followOffline(client);
    const release = releaseImagesOnRemoval(client);
    return () => {
      stop();
      release();
      screenOpen.set(false);
      announcement.set("");
      landed.set(new Set());
      preview.leave();
    };
  }, [client]);
  useEffect(() => {
    if (catalogue.data) navigation.set((old) => checkTrail(old, catalogue.data));
  }, [catalogue.data, catalogue.dataUpdatedAt]);
  const view = lastView(n);
  const back = n.trail.length >= 2 ? n.trail[n.trail.length - 2] : null;
  let content: ReactNode;
  if (catalogue.error && !(catalogue.error instanceof MarketplaceRefusal && catalogue.error.code === "unreachable")) {
    content = <RefusalPanel error={catalogue.error} again={() => void catalogue.refetch()} />;
  } else if (!catalogue.data) {
    content = (
      <div className="market-loading" aria-busy="true">
        <div className="placeholder hero-placeholder" />
        <h2>Reading the marketplace</h2>
        <div className="market-grid">{[0, 1, 2].map((i) => <div key={i} className="placeholder tile-placeholder" />)}</div>
      </div>
    );
  } else if (view.name === "pack" && catalogue.data.packs.some((p) => p.id === view.id)) {
    content = <PackView catalogue={catalogue.data} id={view.id} back={back} />;
  } else if (view.name === "results") {
    content = <Results catalogue={catalogue.data} view={view} />;
  } else if (view.name === "kind") {
    content = <KindView kind={view.kind} />;
  } else {
    content = <StartPage catalogue={catalogue.data} />;
  }
  const offlineText = "No internet connection. Check your connection and try again.";
  return (
    <div className="screen market-screen">
      <h1 className="visually-hidden">Marketplace</h1>
      <div className="visually-hidden" aria-live="polite">{isOffline ? offlineText : said}</div>
      <SideColumn catalogue={catalogue.data} />
      <div className="market-centre" ref={centre}>
        <div className={isOffline ? "market-dimmed" : ""} inert={isOffline ? true : undefined}>{content}</div>
        {isOffline && (
          <div className="market-offline" role="alert">
            <h2>No internet connection</h2>
            <p>Check your connection and try again.</p>
            <button type="button" data-usage="market.retry" onClick={() => refetchMarket(client)}>Try Again</button>
          </div>
        )}
      </div>
    </div>
  );
}
