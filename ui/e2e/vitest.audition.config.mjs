// Runs the chord audition proof alone (it needs the built program and a sound server).
import { fileURLToPath } from "node:url";

export default {
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: { include: ["e2e/theory_audition.test.ts"], environment: "node" },
};
