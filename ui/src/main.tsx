import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { invoke, listen, onReopen } from "./bridge";
import { log } from "./shell/log";
import { adoptPageNonce } from "./shell/nonce";
import { queryClient } from "./shell/query";
import { loadFirstScreen, Shell } from "./shell/Shell";
import { afterFirstFrame, firstDestination, startBeforeFrame, type StartDeps } from "./shell/start";
import "./app.css";
import "./notation/notation.css";
import "./player/screen/tabs.css";
import "./practice/practice.css";
import "./theory/chords.css";
import "./store/store.css";
// Stylesheets of lazily loaded screens load with the page: the policy admits no later ones.
import "./practice/today.css";
import "./practice/routine_runner.css";
import "./practice/exercise_page.css";
import "./theory/scales.css";
import "./theory/tunings.css";
import "./tools/tuner.css";
import "./tools/metronome.css";
import "./tools/tempo_dial.css";
import "./shell/reports/reports.css";
import "./updates/updates.css";
import { hostToken } from "./host_token";

// Out of the address bar before anything else runs.
hostToken();

const deps: StartDeps = { invoke, listen, onReopen, log, client: queryClient };

let shown = false;
let followed = false;
function afterFrame() {
  if (followed) return;
  followed = true;
  void afterFirstFrame(deps).then(() => performance.mark("chordova-started"));
}

function onShown() {
  if (shown) return;
  shown = true;
  // React may run the first render's effects before the browser paints it:
  // wait for the frame, unless the page is or goes hidden and draws none.
  if (document.visibilityState === "hidden") return afterFrame();
  requestAnimationFrame(() => setTimeout(afterFrame));
  document.addEventListener("visibilitychange", afterFrame, { once: true });
  // A window that is shown but draws no frame yet still gets the rest of the start.
  setTimeout(afterFrame, 1000);
}

// For benchmarks and tests in the page: the same calls any of its scripts could make.
Object.defineProperty(window, "chordovaBridge", { value: Object.freeze({ invoke, listen }) });

adoptPageNonce();
const started = startBeforeFrame(deps);
const firstScreen = loadFirstScreen(firstDestination());
void Promise.all([started, firstScreen]).then(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <Shell client={queryClient} onShown={onShown} />
    </StrictMode>,
  );
});
