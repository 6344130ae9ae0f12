// Today: what to pick up, the week's practice time, or the Discover page of
// starting points while the library holds too little.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { parseRoute, routeHash, type Destination } from "../shell/routes";
import { features, guardedNavigate, navigate } from "../shell/shell_state";
import { clampPractice } from "../player/practice";
import { STANDARD_TUNING, shippedTuning } from "../theory/tunings";
import { chordById } from "../theory/chord_kinds";
import { useCollection, type ExerciseRecord, type RoutineRecord, type TabRecord } from "./collections";
import { columnViews, type CollectionName } from "./column_views";
import { kindInfo, percentText, practisedText, progressColour, progressFraction } from "./exercise_kinds";
import type { PresetRecord as Preset } from "../tools/presets";
import { timeText } from "./local_time";
import { showWeek } from "./progress_state";
import { barsText, createDealer, greeting, practiceTime, todayPicks, todayText, weekFrom } from "./today_picks";
import { BeatsPicture, ChordPicture, RingsPicture, ScalePicture, StepsPicture, TabPicture, TempoPicture, type Place } from "./TodayPictures";
import { TAB_FRAGMENTS } from "./tab_fragments";
import { SHARP_NAMES } from "../theory/pitch";
import { scaleName } from "./exercise_form";

interface PresetRecord {
  id: string;
  name: string;
  bpm: number;
  accents: boolean[];
  lastPlayedAt: number | null;
}

const CHORDS = ["E:minor", "A:minor", "C:major", "G:major", "D:major"];
const BRAND = "var(--brand)";
const PRESET_COLOUR = "var(--teal, #14b8a6)";
const ROUTINE_COLOUR = "var(--text-3, #888)";

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
export const summaryLine = (steps: readonly { minutes: number }[]) => `${plural(steps.length, "exercise")} · ${steps.reduce((s, x) => s + x.minutes, 0)} min`;

function openRecord(name: CollectionName, id: string) {
  const screen: Destination = name;
  guardedNavigate(parseRoute(routeHash(screen, id), features.get()), () => {
    columnViews[name].set((old) => ({ ...old, open: id }));
    navigate(screen, id);
  });
}

function openScreen(screen: Destination) {
  guardedNavigate({ destination: screen, rest: [] }, () => navigate(screen));
}

/** The week's practice logs, fetched again on every visit and window focus. */
function useWeek() {
  const query = useQuery({
    queryKey: ["library", "clocked", "week"],
    queryFn: async () => {
      const now = Date.now();
      try {
        const logs = (await library.run("practiceLogs", { from: weekFrom(now) })) as { kind: string; startedAt: number; seconds: number }[];
        return { now, logs };
      } catch (error) {
        log.error("today's practice time", error);
        return { now, logs: [] };
      }
    },
  });
  return query.data ?? null;
}

/** Counts up from 0 over 450 ms the first time a value is shown. */
function useCountUp(value: number): number {
  const [shown, setShown] = useState(() => (reducedMotion() ? value : 0));
  const done = useRef(reducedMotion());
  useEffect(() => {
    if (done.current) {
      setShown(value);
      return;
    }
    done.current = true;
    const start = performance.now();
    let frame = 0;
    const step = () => {
      const t = Math.min(1, (performance.now() - start) / 450);
      setShown(Math.round(value * (1 - (1 - t) ** 3)));
      if (t < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [value]);
  return shown;
}

const reducedMotion = () => globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

function PracticeTime({ today, week }: { today: number; week: number }) {
  const t = useCountUp(today);
  const w = useCountUp(week);
  return (
    <button
      type="button"
      className="practice-time"
      data-usage="today.practice-time"
      onClick={() => {
        showWeek();
        openScreen("progress");
      }}
    >
      <span className="practice-time-part">
        <span className="caps">TODAY</span>
        <span className="practice-time-value" data-seconds={today}>
          {timeText(t)}
        </span>
      </span>
      <span className="practice-time-part">
        <span className="caps">LAST 7 DAYS</span>
        <span className="practice-time-value" data-seconds={week}>
          {timeText(w)}
        </span>
      </span>
    </button>
  );
}

type Dealers = { tab: (key: string) => number; chord: (key: string) => number };

export function ExercisePicture({ exercise, place, dealers }: { exercise: ExerciseRecord; place: Place; dealers: Dealers }) {
  const key = `exercise:${exercise.id}`;
  const content = exercise.content as { type: string; strings?: number[]; root?: number; pattern?: string; tuning?: string };
  switch (content.type) {
    case "tab":
      return <TabPicture index={dealers.tab(key)} place={place} colour={BRAND} />;
    case "chordChange":
      return <ChordPicture chord={CHORDS[dealers.chord(key)]} place={place} />;
    case "scale":
      return (
        <ScalePicture
          strings={content.strings ?? shippedTuning(content.tuning ?? "")?.strings ?? STANDARD_TUNING.strings}
          root={content.root ?? 0}
          pattern={content.pattern ?? "ionian"}
          frets={place === "tile" ? 12 : 22}
          place={place}
        />
      );
    default:
      return <TempoPicture bpm={exercise.currentBpm} place={place} />;
  }
}

function Tag({ text, colour }: { text: string; colour: string }) {
  return (
    <span className="kind-tag" style={{ color: colour }}>
      {text}
    </span>
  );
}

/** The detail line of an exercise by kind. */
function exerciseDetail(e: ExerciseRecord): string | null {
  const content = e.content as { type: string; bars?: { first: number; last: number } | null; chords?: string[]; root?: number; pattern?: string; tuning?: string };
  switch (content.type) {
    case "tab":
      return content.bars ? barsText(content.bars.first, content.bars.last) : "Whole tab";
    case "chordChange":
      return (content.chords ?? []).map((id) => chordById(id)?.name ?? id).join(" → ");
    case "scale": {
      const tuning = shippedTuning(content.tuning ?? "")?.name ?? content.tuning ?? "";
      return `${SHARP_NAMES[content.root ?? 0]} ${scaleName(content.pattern ?? "")} · ${tuning}`;
    }
    default:
      return null;
  }
}

function tabLoop(tab: TabRecord): string | null {
  const practice = clampPractice((tab as unknown as { practice?: Record<string, unknown> }).practice);
  return practice.loopOn && practice.loopBars ? barsText(practice.loopBars[0] + 1, practice.loopBars[1] + 1) : null;
}

function Ring({ fraction, size }: { fraction: number | null; size: number }) {
  const r = size / 2 - 5;
  const length = 2 * Math.PI * r;
  return (
    <svg className="today-ring" width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="var(--line, #444)" strokeWidth="5" />
      <circle
        cx={size / 2}
        cy={size / 2}
        r={r}
        fill="none"
        stroke={progressColour(fraction)}
        strokeWidth="5"
        strokeLinecap="round"
        strokeDasharray={`${(fraction ?? 0) * length} ${length}`}
        transform={`rotate(-90 ${size / 2} ${size / 2})`}
      />
    </svg>
  );
}

const RATING_TEXT = { good: "Good", medium: "Medium", bad: "Bad" } as const;

function RatingLine({ exercise, now }: { exercise: ExerciseRecord; now: number }) {
  const entries = useQuery({
    queryKey: ["library", "progress", exercise.id],
    queryFn: async () => (await library.run("exerciseProgress", { id: exercise.id })) as { recordedAt: number; rating: keyof typeof RATING_TEXT }[],
  });
  if (exercise.bestGoodBpm !== null && exercise.bestGoodBpm >= exercise.targetBpm)
    return <p className="rating-line" style={{ color: "var(--good, #22c55e)" }}>Target reached</p>;
  const list = entries.data ?? [];
  const last = list[list.length - 1];
  if (!last) return <p className="rating-line">Not rated yet</p>;
  return (
    <p className={`rating-line rating-${last.rating}`}>
      Last rated {RATING_TEXT[last.rating]} · {practisedText(last.recordedAt, now)}
    </p>
  );
}

function ExerciseHero({ exercise, now, dealers }: { exercise: ExerciseRecord; now: number; dealers: Dealers }) {
  const kind = kindInfo(exercise.content.type);
  const fraction = progressFraction(exercise.bestGoodBpm, exercise.targetBpm);
  const detail = exerciseDetail(exercise);
  return (
    <section className="today-hero" aria-label="Pick up where you left off">
      <ExercisePicture exercise={exercise} place="hero" dealers={dealers} />
      <div className="hero-text">
        <p className="caps quiet">PICK UP WHERE YOU LEFT OFF</p>
        <Tag text="EXERCISE" colour={kind.colour} />
        <h2>{exercise.name}</h2>
        {detail && <p className="quiet">{detail}</p>}
        <p>
          {exercise.currentBpm} BPM → {exercise.targetBpm} target
        </p>
        <RatingLine exercise={exercise} now={now} />
        <button
          type="button"
          className="button primary"
          data-usage="today.hero"
          data-usage-option="exercise"
          onClick={() => openRecord("exercises", exercise.id)}
        >
          Practice at {exercise.currentBpm} BPM
        </button>
      </div>
      <div className="hero-ring" style={{ filter: `drop-shadow(0 0 8px ${progressColour(fraction)})` }}>
        <Ring fraction={fraction} size={92} />
        <span className="hero-ring-text">
          <strong>{percentText(fraction)}</strong>
          <span>of target</span>
        </span>
      </div>
    </section>
  );
}

function TabHero({ tab, now, dealers }: { tab: TabRecord; now: number; dealers: Dealers }) {
  const practice = clampPractice((tab as unknown as { practice?: Record<string, unknown> }).practice);
  const detail = [tab.artist || null, tabLoop(tab)].filter(Boolean).join(" · ");
  return (
    <section className="today-hero" aria-label="Pick up where you left off">
      <TabPicture index={dealers.tab(`tab:${tab.id}`)} place="hero" colour={BRAND} />
      <div className="hero-text">
        <p className="caps quiet">PICK UP WHERE YOU LEFT OFF</p>
        <Tag text="TAB" colour={BRAND} />
        <h2>{tab.title}</h2>
        {detail && <p className="quiet">{detail}</p>}
        <p>{practice.speedPercent} % speed</p>
        <p className="quiet">Played {practisedText(tab.lastPlayedAt, now)}</p>
        <button type="button" className="button primary" data-usage="today.hero" data-usage-option="tab" onClick={() => openRecord("tabs", tab.id)}>
          Play
        </button>
      </div>
    </section>
  );
}

function stepFacts(routine: RoutineRecord, exercises: readonly ExerciseRecord[]) {
  return routine.steps.map((step) => {
    const exercise = exercises.find((e) => e.id === step.exerciseId);
    return {
      id: step.id,
      minutes: step.minutes,
      name: exercise?.name ?? "Unknown exercise",
      colour: exercise ? kindInfo(exercise.content.type).colour : "var(--text-3, #888)",
    };
  });
}

function RoutineCard({ routine, exercises, now }: { routine: RoutineRecord; exercises: readonly ExerciseRecord[]; now: number }) {
  const steps = stepFacts(routine, exercises);
  return (
    <section className="today-routine" aria-label="Routine">
      <p className="caps quiet">
        ROUTINE{routine.lastRunAt !== null && <span> · ran {practisedText(routine.lastRunAt, now)}</span>}
      </p>
      <h2>{routine.name}</h2>
      <p className="quiet">{summaryLine(routine.steps)}</p>
      <StepsPicture steps={steps} place="card" />
      <ul className="routine-steps">
        {steps.slice(0, 4).map((step) => (
          <li key={step.id}>
            <span className="dot" style={{ background: step.colour }} />
            <span className="step-name">{step.name}</span>
            <span className="quiet">{step.minutes} min</span>
          </li>
        ))}
      </ul>
      {steps.length > 4 && <p className="quiet">+{steps.length - 4} more</p>}
      <button type="button" className="button primary" data-usage="today.routine" onClick={() => openRecord("routines", routine.id)}>
        Start routine
      </button>
    </section>
  );
}

function Tile({ picture, tag, colour, name, line, onOpen }: { picture: ReactNode; tag: string; colour: string; name: string; line: string; onOpen: () => void }) {
  return (
    <li>
      <button type="button" className="today-tile" data-usage="today.recent" onClick={onOpen}>
        {picture}
        <Tag text={tag} colour={colour} />
        <span className="tile-name">{name}</span>
        <span className="quiet tile-line">{line}</span>
      </button>
    </li>
  );
}

type Picks = ReturnType<typeof todayPicks<TabRecord, ExerciseRecord, RoutineRecord, PresetRecord>>;

function RecentTiles({ recent, exercises, now, dealers }: { recent: Picks["recent"]; exercises: readonly ExerciseRecord[]; now: number; dealers: Dealers }) {
  return (
    <section className="today-recent" aria-label="Recent">
      <h2 className="section-heading">Recent</h2>
      <ul className="tiles">
        {recent.map((r) => {
          const practised = practisedText(r.at, now);
          switch (r.kind) {
            case "tab": {
              const first = tabLoop(r.item) ?? (r.item.artist || null);
              return (
                <Tile
                  key={`tab:${r.item.id}`}
                  picture={<TabPicture index={dealers.tab(`tab:${r.item.id}`)} place="tile" colour={BRAND} />}
                  tag="TAB"
                  colour={BRAND}
                  name={r.item.title}
                  line={first ? `${first} · ${practised}` : practised}
                  onOpen={() => openRecord("tabs", r.item.id)}
                />
              );
            }
            case "exercise": {
              const kind = kindInfo(r.item.content.type);
              return (
                <Tile
                  key={`exercise:${r.item.id}`}
                  picture={<ExercisePicture exercise={r.item} place="tile" dealers={dealers} />}
                  tag="EXERCISE"
                  colour={kind.colour}
                  name={r.item.name}
                  line={`${r.item.currentBpm} BPM · ${practised}`}
                  onOpen={() => openRecord("exercises", r.item.id)}
                />
              );
            }
            case "routine":
              return (
                <Tile
                  key={`routine:${r.item.id}`}
                  picture={<StepsPicture steps={stepFacts(r.item, exercises)} place="tile" />}
                  tag="ROUTINE"
                  colour={ROUTINE_COLOUR}
                  name={r.item.name}
                  line={summaryLine(r.item.steps)}
                  onOpen={() => openRecord("routines", r.item.id)}
                />
              );
            case "preset":
              return (
                <Tile
                  key={`preset:${r.item.id}`}
                  picture={<BeatsPicture accents={r.item.accents ?? [true, false, false, false]} place="tile" />}
                  tag="PRESET"
                  colour={PRESET_COLOUR}
                  name={r.item.name}
                  line={`${r.item.bpm} BPM · ${practised}`}
                  onOpen={() => guardedNavigate({ destination: "metronome", rest: [] }, () => {
                    // The presets come with the Metronome screen's module, not with Today's.
                    void import("../tools/PresetsColumn").then(({ openPreset }) => {
                      openPreset(r.item as unknown as Preset);
                      navigate("metronome");
                    });
                  })}
                />
              );
          }
        })}
      </ul>
    </section>
  );
}

function AlmostThere({ almost }: { almost: Picks["almost"] }) {
  return (
    <section className="today-almost" aria-label="Almost there">
      <h2 className="section-heading">
        Almost there <span className="quiet">Within 20 % of the target tempo</span>
      </h2>
      <ul>
        {almost.map(({ item, fraction }) => (
          <li key={item.id}>
            <button type="button" className="almost-row" data-usage="today.exercise" onClick={() => openRecord("exercises", item.id)}>
              <Ring fraction={fraction} size={38} />
              <span className="almost-name">{item.name}</span>
              <span className="quiet">
                {item.bestGoodBpm} → {item.targetBpm} BPM
              </span>
              <span>{percentText(fraction)}</span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

const DISCOVER: { screen: Destination; title: string; line: string; section: "Practice" | "Music Theory"; picture: (dealers: Dealers) => ReactNode }[] = [
  {
    screen: "metronome",
    title: "Metronome",
    line: "A click or a drum groove to keep you in time, and a tempo ramp that speeds up as you play.",
    section: "Practice",
    picture: () => <TempoPicture bpm={132} place="card" />,
  },
  {
    screen: "tabs",
    title: "Tabs",
    line: "Play along with Guitar Pro tabs. Slow them down and loop the hard bars.",
    section: "Practice",
    picture: (dealers) => <TabPicture index={dealers.tab("discover")} place="card" colour={BRAND} />,
  },
  {
    screen: "exercises",
    title: "Exercises",
    line: "Turn a lick, a chord change or a scale into an exercise with a target tempo, then chain exercises into routines.",
    section: "Practice",
    picture: () => <RingsPicture fractions={[0.45, 0.75, 1]} place="card" />,
  },
  {
    screen: "chords",
    title: "Chords",
    line: "Every chord in any tuning: see the fingering, hear it, build progressions.",
    section: "Music Theory",
    picture: () => <ChordPicture chord="C:major" place="card" />,
  },
  {
    screen: "scales",
    title: "Scales",
    line: "Scales and modes across the whole neck, in any key and tuning.",
    section: "Music Theory",
    picture: () => <ScalePicture strings={STANDARD_TUNING.strings} root={9} pattern="s:0-3-5-7-10" frets={12} place="card" />,
  },
];

function Discover({ now, dealers }: { now: number; dealers: Dealers }) {
  return (
    <div className="discover">
      <h2 className="discover-heading">Discover Chordova</h2>
      <p className="quiet">{greeting(now)}. Everything you need to practise guitar is here. Pick where to start.</p>
      {(["Practice", "Music Theory"] as const).map((section) => (
        <section key={section} aria-label={section}>
          <h3 className="section-heading">{section}</h3>
          <ul className="discover-cards">
            {DISCOVER.filter((card) => card.section === section).map((card) => (
              <li key={card.screen}>
                <button type="button" className="discover-card" data-usage="today.start" data-usage-option={card.screen} onClick={() => openScreen(card.screen)}>
                  <span className="card-title">{card.title}</span>
                  {card.picture(dealers)}
                  <span className="quiet">{card.line}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

export function TodayScreen() {
  const tabs = useCollection<TabRecord>("tabs");
  const exercises = useCollection<ExerciseRecord>("exercises");
  const routines = useCollection<RoutineRecord>("routines");
  const presets = useQuery({
    queryKey: ["library", "presets"],
    queryFn: async () => (await library.run("presets")) as { presets: PresetRecord[] },
  });
  const week = useWeek();
  const [opened] = useState(() => Date.now());
  const [dealers] = useState<Dealers>(() => ({ tab: createDealer(TAB_FRAGMENTS.length), chord: createDealer(CHORDS.length) }));
  const now = week?.now ?? opened;

  const failure =
    (tabs.items === null && tabs.failure) || (exercises.items === null && exercises.failure) || (routines.items === null && routines.failure) || null;
  const ready = tabs.items !== null && exercises.items !== null && routines.items !== null;
  const picks = useMemo(
    () =>
      ready
        ? todayPicks<TabRecord, ExerciseRecord, RoutineRecord, PresetRecord>({
            tabs: tabs.items!,
            exercises: exercises.items!,
            routines: routines.items!,
            presets: presets.data?.presets ?? [],
          })
        : null,
    [ready, tabs.items, exercises.items, routines.items, presets.data],
  );
  const time = week ? practiceTime(week.logs, week.now) : null;
  const discover = failure === null && picks !== null && picks.start;

  return (
    <div className="screen today-screen">
      <header className={discover ? "visually-hidden" : "screen-head today-head"}>
        <h1>Today</h1>
        {!discover && <p className="quiet today-date">{todayText(now)}</p>}
        {!discover && time && <PracticeTime today={time.today} week={time.week} />}
      </header>
      {failure !== null ? (
        <p className="library-failure" role="alert">
          The library can’t be read: {failure.replace(/^.* can’t be read: /, "")}
        </p>
      ) : picks === null ? null : discover ? (
        <Discover now={now} dealers={dealers} />
      ) : (
        <div className="today-body">
          {(picks.hero || picks.routine) && (
            <div className={`today-top${picks.hero && picks.routine ? " both" : ""}`}>
              {picks.hero?.kind === "exercise" && <ExerciseHero exercise={picks.hero.item} now={now} dealers={dealers} />}
              {picks.hero?.kind === "tab" && <TabHero tab={picks.hero.item} now={now} dealers={dealers} />}
              {picks.routine && <RoutineCard routine={picks.routine} exercises={exercises.items!} now={now} />}
            </div>
          )}
          {picks.recent.length > 0 && <RecentTiles recent={picks.recent} exercises={exercises.items!} now={now} dealers={dealers} />}
          {picks.almost.length > 0 && <AlmostThere almost={picks.almost} />}
        </div>
      )}
    </div>
  );
}

export default TodayScreen;
