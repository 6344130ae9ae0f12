// The routine editor's form: its name and steps, each an exercise with minutes.
import { moveItem } from "./row_drag";

export interface StepRow {
  key: number;
  exerciseId: string;
  minutes: number;
}

export interface RoutineForm {
  name: string;
  steps: StepRow[];
  nextKey: number;
}

export type RoutineFormAction =
  | { type: "setName"; name: string }
  | { type: "add"; exerciseId: string }
  | { type: "remove"; index: number }
  | { type: "move"; from: number; to: number }
  | { type: "setMinutes"; index: number; minutes: number };

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));

export function routineFormFor(routine: { name: string; steps: { exerciseId: string; minutes: number }[] } | null): RoutineForm {
  if (!routine) return { name: "", steps: [], nextKey: 0 };
  const steps = routine.steps.map((step, key) => ({ key, exerciseId: step.exerciseId, minutes: step.minutes }));
  return { name: routine.name, steps, nextKey: steps.length };
}

export function routineFormStep(form: RoutineForm, action: RoutineFormAction): RoutineForm {
  switch (action.type) {
    case "setName":
      return { ...form, name: action.name };
    case "add":
      return { ...form, steps: [...form.steps, { key: form.nextKey, exerciseId: action.exerciseId, minutes: 5 }], nextKey: form.nextKey + 1 };
    case "remove":
      return { ...form, steps: form.steps.filter((_, i) => i !== action.index) };
    case "move":
      return { ...form, steps: moveItem(form.steps, action.from, action.to) };
    case "setMinutes":
      if (!Number.isFinite(action.minutes)) return form;
      return { ...form, steps: form.steps.map((s, i) => (i === action.index ? { ...s, minutes: clamp(Math.round(action.minutes), 1, 60) } : s)) };
  }
}

export const stepsSummary = (steps: readonly { minutes: number }[]) => {
  const n = steps.length;
  return `${n} ${n === 1 ? "exercise" : "exercises"} · ${steps.reduce((sum, s) => sum + s.minutes, 0)} min`;
};

export const stepsToSave = (form: RoutineForm) => form.steps.map((s) => ({ exerciseId: s.exerciseId, minutes: s.minutes }));
