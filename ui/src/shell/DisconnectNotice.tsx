// The notice at the window's foot when the playing output device goes away.
import { useEffect, useState } from "react";
import { listen } from "../bridge";

export const NOTICE_MS = 6000;

export function DisconnectNotice() {
  const [notice, setNotice] = useState<{ text: string; serial: number } | null>(null);

  useEffect(() => {
    let serial = 0;
    const stop = listen("audio-notice", (payload) => {
      const device = (payload as { device?: unknown } | null)?.device;
      const name = typeof device === "string" ? device : "The output device";
      setNotice({ text: `${name} disconnected - playback paused`, serial: ++serial });
    });
    return () => void stop.then((unlisten) => unlisten(), () => {});
  }, []);

  useEffect(() => {
    if (!notice) return;
    // Each new notice restarts the time.
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  return (
    <div className="notice-place" role="status" aria-live="polite">
      {notice && <div className="notice">{notice.text}</div>}
    </div>
  );
}
