// My Progress: where the practice time went over 7 days, 30 days or 12 months.
import { useQuery } from "@tanstack/react-query";
import { useMemo, useRef, type KeyboardEvent } from "react";
import { errorText } from "../shell/error_text";
import { library } from "../shell/library";
import { parseRoute, routeHash, type Destination } from "../shell/routes";
import { features, guardedNavigate, navigate } from "../shell/shell_state";
import { useStore } from "../shell/store";
import { used } from "../shell/usage";
import { useCollection, type ExerciseRecord, type TabRecord } from "./collections";
import { columnViews, type CollectionName } from "./column_views";
import { dayOf, timeText } from "./local_time";
import { progressHeld, progressPeriod } from "./progress_state";
import {
  calendarKey,
  CHART_HEIGHT,
  chartKey,
  historyOf,
  hold,
  PERIOD_NAMES,
  progressView,
  recordsOf,
  samePick,
  TIME_KINDS,
  type Block,
  type Calendar as CalendarData,
  type CalendarKey,
  type Chart as ChartData,
  type EntryRecord,
  type LogRecord,
  type Panel,
  type Period,
  type Pick,
  type Practised,
  type Share,
} from "./progress_view";

const PERIODS: { period: Period; label: string }[] = [
  { period: "week", label: "Week" },
  { period: "month", label: "Month" },
  { period: "year", label: "Year" },
];

const messageOf = (error: unknown) => {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : errorText(error);
};

function openRecord(name: CollectionName, id: string) {
  guardedNavigate(parseRoute(routeHash(name, id), features.get()), () => {
    columnViews[name].set((old) => ({ ...old, open: id }));
    navigate(name, id);
  });
}

function openScreen(screen: Destination) {
  guardedNavigate({ destination: screen, rest: [] }, () => navigate(screen));
}

/** Every practice log and progress entry, fetched on every visit and window focus, not kept after the screen closes. */
function useHistory() {
  return useQuery({
    queryKey: ["library", "clocked", "history"],
    gcTime: 0,
    queryFn: async () => {
      const now = Date.now();
      const [logs, entries] = await Promise.all([library.run("practiceLogs", { from: 0 }), library.run("progressEntries")]);
      return { now, logs: logs as LogRecord[], entries: entries as EntryRecord[] };
    },
  });
}

function KindsBar({ split }: { split: Share[] }) {
  return (
    <div className="kinds-bar" role="img" aria-label={split.map((s) => `${TIME_KINDS.find((k) => k.kind === s.kind)!.name} ${s.percent} %`).join(", ")}>
      {split.map((s) => (
        <span key={s.kind} style={{ flexGrow: s.seconds, background: TIME_KINDS.find((k) => k.kind === s.kind)!.colour }} />
      ))}
    </div>
  );
}

function Split({ split }: { split: Share[] }) {
  return (
    <section className="progress-split" aria-label="Where the time went">
      <h2 className="caps quiet">WHERE THE TIME WENT</h2>
      <KindsBar split={split} />
      <ul>
        {split.map((s) => {
          const kind = TIME_KINDS.find((k) => k.kind === s.kind)!;
          return (
            <li key={s.kind}>
              <span className="dot" style={{ background: kind.colour }} />
              <span className="split-name">{kind.name}</span>
              <span>{timeText(s.seconds)}</span>
              <span className="quiet">{s.percent} %</span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function MostPractised({ rows, words }: { rows: Practised[]; words: boolean }) {
  return (
    <ul className="most-practised">
      {rows.map((row) => (
        <li key={`${row.kind}:${row.id ?? row.name}`}>
          <button
            type="button"
            className="most-row"
            disabled={row.deleted}
            data-usage="progress.open"
            onClick={() => row.id && openRecord(row.kind === "tab" ? "tabs" : "exercises", row.id)}
          >
            <span className="most-name">{row.name}</span>
            {words ? <span className="quiet">{row.kind === "tab" ? "Tab" : "Exercise"}</span> : <span className="kind-tag">{row.kind === "tab" ? "TAB" : "EXERCISE"}</span>}
            {row.deleted && <span className="quiet">deleted</span>}
            <span>{timeText(row.seconds)}</span>
            <span className="most-bar" style={{ width: `${Math.round(row.share * 100)}%` }} />
          </button>
        </li>
      ))}
    </ul>
  );
}

function Chart({ chart, pick, onPick }: { chart: ChartData; pick: Pick; onPick: (pick: Pick, by: "button" | "shortcut") => void }) {
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const next = chartKey(chart.columns, pick, event.key === "ArrowLeft" ? -1 : 1);
    if (next) onPick(next, "shortcut");
  };
  return (
    <section className="progress-chart-box" aria-label={chart.caption}>
      <h2 className="caps quiet">{chart.caption}</h2>
      <div className="chart-legend">
        {TIME_KINDS.map((k) => (
          <span key={k.kind}>
            <span className="dot" style={{ background: k.colour }} /> {k.name}
          </span>
        ))}
      </div>
      <div className="chart-area">
        <div className="chart-axis" style={{ height: CHART_HEIGHT }}>
          {chart.labels.map((label, i) => (
            <span key={i}>{label}</span>
          ))}
        </div>
        <div className="chart-columns" role="listbox" aria-label="Practice time" tabIndex={0} onKeyDown={onKey} style={{ gap: chart.width === 14 ? 4 : 18 }}>
          {chart.columns.map((column, i) => {
            const picked = samePick(column.pick, pick);
            return (
              <div
                key={i}
                className={`chart-column${picked ? " picked" : ""}`}
                role="option"
                aria-selected={picked}
                aria-label={column.tip}
                title={column.tip}
                style={{ width: chart.width }}
                onClick={() => onPick(column.pick, "button")}
              >
                <div className="column-stack" style={{ height: CHART_HEIGHT }}>
                  {picked && column.seconds > 0 && <span className="column-time">{timeText(column.seconds)}</span>}
                  <div className="column-bar" style={{ height: column.height }}>
                    {column.parts.map((h, k) => (h > 0 ? <span key={k} style={{ height: h, background: TIME_KINDS[k].colour }} /> : null))}
                  </div>
                </div>
                <span className="column-label">{column.label}</span>
                <span className="column-below quiet">{column.below ?? " "}</span>
              </div>
            );
          })}
        </div>
      </div>
    </section>
  );
}

const ROW_LABELS = ["Mon", "", "Wed", "", "Fri", "", ""];

function Calendar({ calendar, pick, onPick }: { calendar: CalendarData; pick: Pick; onPick: (pick: Pick, by: "button" | "shortcut") => void }) {
  const today = calendar.weeks.at(-1)!.cells.at(-1)!.day;
  const onKey = (event: KeyboardEvent) => {
    if (!["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"].includes(event.key)) return;
    event.preventDefault();
    onPick(calendarKey(calendar, today, pick, event.key as CalendarKey), "shortcut");
  };
  return (
    <section className="progress-calendar" aria-label="The last 12 months">
      <h2 className="caps quiet">THE LAST 12 MONTHS</h2>
      <div className="calendar-grid" role="grid" aria-label="Practice days" tabIndex={0} onKeyDown={onKey}>
        <div className="calendar-rows">
          <span className="calendar-month" />
          {ROW_LABELS.map((label, i) => (
            <span key={i} className="quiet">
              {label}
            </span>
          ))}
        </div>
        {calendar.weeks.map((week, w) => (
          <div key={w} className="calendar-week" role="row">
            <span className="calendar-month quiet">{week.label ?? ""}</span>
            {week.cells.map((cell) => {
              const picked = pick.kind === "day" && pick.day.key === cell.day.key;
              return (
                <span
                  key={cell.day.key}
                  role="gridcell"
                  aria-selected={picked}
                  aria-label={cell.tip}
                  title={cell.tip}
                  className={`calendar-cell level-${cell.intensity}${picked ? " picked" : ""}`}
                  onClick={() => onPick({ kind: "day", day: cell.day }, "button")}
                />
              );
            })}
          </div>
        ))}
      </div>
      <div className="calendar-legend quiet">
        Less {[0, 1, 2, 3, 4].map((level) => <span key={level} className={`calendar-cell level-${level}`} />)} More
      </div>
    </section>
  );
}

function Sparkline({ curve }: { curve: number[] }) {
  const low = Math.min(...curve);
  const high = Math.max(...curve);
  const x = (i: number) => 4 + (i / Math.max(1, curve.length - 1)) * 56;
  const y = (v: number) => (high === low ? 12 : 4 + (1 - (v - low) / (high - low)) * 16);
  const points = curve.map((v, i) => `${x(i).toFixed(1)},${y(v).toFixed(1)}`).join(" ");
  return (
    <svg width="64" height="24" viewBox="0 0 64 24" aria-hidden="true">
      <polyline points={points} fill="none" stroke="var(--good)" strokeWidth="1.5" />
      <circle cx={x(curve.length - 1)} cy={y(curve[curve.length - 1])} r="2.5" fill="var(--good)" />
    </svg>
  );
}

function BlockRow({ block }: { block: Block }) {
  const colour = TIME_KINDS.find((k) => k.kind === block.kind)!.colour;
  const open = () => {
    if (!block.opens) return;
    if ("id" in block.opens) openRecord(block.opens.screen, block.opens.id);
    else openScreen(block.opens.screen);
  };
  return (
    <li>
      <button type="button" className="block-row" disabled={block.opens === null} data-usage="progress.open" onClick={open}>
        <span className="block-clock">{block.clock}</span>
        <span className="dot" style={{ background: colour }} />
        <span className="block-name">{block.name}</span>
        {block.rating && <span className={`rating-${block.rating.rating}`}>{block.rating.text}</span>}
        {block.deleted && <span className="quiet">deleted</span>}
        <span>{timeText(block.seconds)}</span>
      </button>
    </li>
  );
}

function PickedPanel({ panel }: { panel: Panel }) {
  return (
    <section className="picked-panel" aria-label={panel.kind === "month" ? "The month picked" : "The day picked"}>
      <p className="caps quiet">{panel.caption}</p>
      <h2>{panel.title}</h2>
      <p>
        <strong>{timeText(panel.seconds)}</strong> <span className="quiet">{panel.kind === "month" ? panel.daysText : panel.sessionsText}</span>
      </p>
      {panel.split.length > 0 && <KindsBar split={panel.split} />}
      {panel.kind === "month" ? (
        panel.empty ? (
          <p className="quiet">{panel.empty}</p>
        ) : (
          <>
            <h3 className="section-heading">Most practised</h3>
            <MostPractised rows={panel.most} words />
          </>
        )
      ) : (
        <>
          <h3 className="section-heading">Sessions</h3>
          {panel.empty ? (
            <p className="quiet">{panel.empty}</p>
          ) : (
            <ul className="blocks">
              {panel.blocks.map((block) => (
                <BlockRow key={block.start} block={block} />
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}

const EXAMPLE = [
  ["Mon", [20, 10, 0, 0]],
  ["Tue", [0, 25, 10, 0]],
  ["Wed", [15, 0, 0, 10]],
  ["Thu", [30, 15, 0, 0]],
  ["Fri", [0, 0, 20, 5]],
  ["Sat", [40, 20, 10, 0]],
  ["Sun", [10, 30, 0, 15]],
] as const;

function NothingYet() {
  return (
    <section className="nothing-yet">
      <h2>Nothing practised yet</h2>
      <p className="caps quiet">EXAMPLE · PRACTICE TIME PER DAY</p>
      <div className="example-chart" aria-hidden="true">
        {EXAMPLE.map(([day, minutes]) => (
          <div key={day} className="chart-column" style={{ width: 24 }}>
            <div className="column-stack" style={{ height: 90 }}>
              <div className="column-bar">
                {minutes.map((m, k) => (m > 0 ? <span key={k} style={{ height: m, background: TIME_KINDS[k].colour }} /> : null))}
              </div>
            </div>
            <span className="column-label">{day}</span>
          </div>
        ))}
      </div>
      <p>Every minute you play is counted here: how long, on what, and how much faster you got.</p>
      <button type="button" className="button primary" data-usage="progress.start" onClick={() => openScreen("today")}>
        Start practising
      </button>
    </section>
  );
}

export function ProgressScreen() {
  const history = useHistory();
  const exercises = useCollection<ExerciseRecord>("exercises");
  const tabs = useCollection<TabRecord>("tabs");
  const period = useStore(progressPeriod);
  const held = useStore(progressHeld);
  // The first showing after the screen opens animates in; a period change shows at once.
  const animate = useRef(true);

  const data = history.data;
  const built = useMemo(() => (data ? historyOf(data.logs, data.entries) : null), [data]);
  const records = useMemo(() => recordsOf(exercises.items ?? [], (tabs.items ?? []).map((t) => ({ id: t.id, name: t.title }))), [exercises.items, tabs.items]);
  const view = useMemo(
    () => (built && data ? progressView({ history: built, records, exercises: exercises.items ?? [], now: data.now, period, held }) : null),
    [built, data, records, exercises.items, period, held],
  );

  const failure =
    (history.error ? messageOf(history.error) : null) || (exercises.items === null && exercises.failure) || (tabs.items === null && tabs.failure) || null;
  const pickThis = (pick: Pick, by: "button" | "shortcut", control: "progress.column" | "progress.day") => {
    used(control, by);
    if (data) progressHeld.set(hold(pick, dayOf(data.now)));
  };
  const setPeriod = (next: Period) => {
    animate.current = false;
    progressPeriod.set(next);
    progressHeld.set(null);
  };
  const showing = view !== null && exercises.items !== null && tabs.items !== null;

  return (
    <div className={`screen progress-screen${animate.current ? " progress-animate" : ""}`}>
      <header className="screen-head progress-head">
        <h1>Progress</h1>
        {view && !view.empty && <p className="quiet progress-range">{view.range}</p>}
        <div className="period-choice" role="radiogroup" aria-label="Period">
          {PERIODS.map(({ period: p, label }) => (
            <button
              key={p}
              type="button"
              role="radio"
              aria-checked={p === period}
              className={`button${p === period ? " chosen" : ""}`}
              data-usage="progress.period"
              data-usage-option={p}
              onClick={() => setPeriod(p)}
            >
              {label}
            </button>
          ))}
        </div>
      </header>
      {failure ? (
        <p className="library-failure" role="alert">
          The library can’t be read: {failure}
        </p>
      ) : !showing ? null : view.empty ? (
        <NothingYet />
      ) : (
        <div className="progress-body">
          <div className="progress-cards">
            {view.cards.map((card) => (
              <section key={card.label} className="progress-card" aria-label={card.label}>
                <p className="caps quiet">{card.label}</p>
                <p className="card-value">
                  {card.value}
                  {card.change && <span className={`card-change ${card.change.good ? "good" : "bad"}`}>{card.change.text}</span>}
                </p>
                <p className="quiet card-below">{card.below}</p>
              </section>
            ))}
          </div>
          {view.chart && <Chart chart={view.chart} pick={view.pick} onPick={(p, by) => pickThis(p, by, "progress.column")} />}
          {view.calendar && <Calendar calendar={view.calendar} pick={view.pick} onPick={(p, by) => pickThis(p, by, "progress.day")} />}
          <div className="progress-columns">
            <div className="progress-left">
              {view.split.length > 0 && <Split split={view.split} />}
              {view.most.length > 0 && (
                <section aria-label="Most practised">
                  <h2 className="caps quiet">MOST PRACTISED · {PERIOD_NAMES[period].toUpperCase()}</h2>
                  <MostPractised rows={view.most} words={false} />
                </section>
              )}
              {(view.faster.length > 0 || view.targets.count > 0) && (
                <section aria-label={view.faster.length > 0 ? "Getting faster" : "Targets reached"}>
                  {view.faster.length > 0 && (
                    <>
                      <h2 className="caps quiet">GETTING FASTER</h2>
                      <p className="quiet">Best tempo rated Good</p>
                      <ul className="faster">
                        {view.faster.map((gain) => (
                          <li key={gain.exercise.id}>
                            <button type="button" className="faster-row" data-usage="progress.open" onClick={() => openRecord("exercises", gain.exercise.id)}>
                              <span className="faster-name">
                                {gain.exercise.name}
                                <span className="quiet">Target {gain.exercise.targetBpm} BPM</span>
                              </span>
                              <Sparkline curve={gain.curve} />
                              <span>
                                {gain.curve[0]} → {gain.curve[gain.curve.length - 1]} BPM
                              </span>
                              <span className="good">+{gain.gain}</span>
                            </button>
                          </li>
                        ))}
                      </ul>
                    </>
                  )}
                  {view.targets.count > 0 && (
                    <>
                      <h2 className="caps quiet">TARGETS REACHED</h2>
                      <p className="quiet">
                        {view.targets.count} of {view.targets.of} {view.targets.of === 1 ? "exercise" : "exercises"}
                      </p>
                      <ul className="targets">
                        {view.targets.rows.map((row) => (
                          <li key={row.exercise.id}>
                            <span className="good">✓</span> <span>{row.exercise.name}</span> <span className="quiet">{row.exercise.targetBpm} BPM</span>{" "}
                            <span className="quiet">{row.date}</span>
                          </li>
                        ))}
                      </ul>
                    </>
                  )}
                </section>
              )}
            </div>
            <PickedPanel panel={view.panel} />
          </div>
        </div>
      )}
    </div>
  );
}

export default ProgressScreen;
