import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { invoke, listen } from "./bridge";
import "./app.css";

// The page's own bridge, for tests that drive the core exactly as the interface does.
(window as unknown as { __chordovaBridge: unknown }).__chordovaBridge = { invoke, listen };

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
