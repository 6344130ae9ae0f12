// Runs the proofs that need the built program (and some a sound server), one
// file at a time: ctest names the file after the config.
import { fileURLToPath } from "node:url";

export default {
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: { include: ["e2e/*.test.ts"], environment: "node" },
};
