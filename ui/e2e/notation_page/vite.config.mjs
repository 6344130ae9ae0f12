// Builds the notation test page: vite build --config e2e/notation_page/vite.config.mjs (from ui/).
import react from "@vitejs/plugin-react";

export default {
  configFile: false,
  root: import.meta.dirname,
  base: "/",
  logLevel: "warn",
  plugins: [react()],
  build: {
    outDir: process.env.NOTATION_PAGE_OUT ?? `${import.meta.dirname}/../../dist-notation-page`,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    // NOTATION_PAGE_MINIFY=0 keeps names for profiles.
    minify: process.env.NOTATION_PAGE_MINIFY !== "0",
    modulePreload: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 4096,
  },
};
