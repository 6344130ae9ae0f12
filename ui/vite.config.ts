import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { licences } from "./tools/licences-plugin.mjs";
import { chunkIds } from "./tools/chunk-ids-plugin.mjs";
import { chartVoicings } from "./tools/chart-voicings-plugin.mjs";
import { firstScreenPreload } from "./tools/first-screen-preload-plugin.mjs";
import { chunkFileName } from "./tools/chunk-names.mjs";

// The build lands where CMake asks (CHORDOVA_UI_OUT) and is embedded whole, so
// everything must be a real file: no inlined assets, no source maps, and no
// inline script (the security policy allows only hashed and nonce'd scripts).
export default defineConfig({
  plugins: [
    react(),
    licences(import.meta.dirname),
    chunkIds(),
    chartVoicings(),
    firstScreenPreload("src/practice/TodayScreen.tsx"),
  ],
  base: "/",
  build: {
    outDir: process.env.CHORDOVA_UI_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: false,
    reportCompressedSize: false,
    // The licence list is data, loaded only on its screen.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        chunkFileNames: chunkFileName,
        // React apart from the program, so that the two compile side by side.
        codeSplitting: {
          groups: [
            { name: "react", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 2 },
            { name: "shell", tags: ["$initial"], priority: 1 },
          ],
        },
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    include: ["src/**/*.test.ts", "tools/**/*.test.ts"],
    environment: "node",
    // Whole-folder tests read every test file; under a loaded machine they may
    // take long, which is no failure. The limit only catches a hang.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
});
