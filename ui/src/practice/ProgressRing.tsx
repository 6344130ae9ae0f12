// The progress ring: the best Good tempo towards the target, with its percent.
import type { ExerciseRecord } from "./collections";
import { percentText, progressColour, progressFraction, progressTip } from "./exercise_kinds";

export function ProgressRing({ exercise }: { exercise: Pick<ExerciseRecord, "bestGoodBpm" | "targetBpm"> }) {
  const fraction = progressFraction(exercise.bestGoodBpm, exercise.targetBpm);
  const r = 6;
  const length = 2 * Math.PI * r;
  return (
    <span className="progress" title={progressTip(fraction)}>
      <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
        <circle cx="8" cy="8" r={r} fill="none" stroke="var(--line, #444)" strokeWidth="2" />
        <circle
          cx="8"
          cy="8"
          r={r}
          fill="none"
          stroke={progressColour(fraction)}
          strokeWidth="2"
          strokeDasharray={`${(fraction ?? 0) * length} ${length}`}
          transform="rotate(-90 8 8)"
        />
      </svg>
      {percentText(fraction)}
    </span>
  );
}

