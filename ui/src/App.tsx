import { useEffect, useState } from "react";
import { invoke, listen } from "./bridge";
import { loadLicences } from "./licences";
import icon from "./assets/chordova-icon.png";

function describe(value: unknown): string {
  if (value instanceof Error) return value.message;
  return typeof value === "string" ? value : JSON.stringify(value);
}

export function App() {
  const [platform, setPlatform] = useState<string>("…");
  const [output, setOutput] = useState<string>("none yet");
  const [licences, setLicences] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke<string>("platform").then(
      (answer) => live && setPlatform(describe(answer)),
      (error) => live && setPlatform(`unknown (${describe(error)})`),
    );
    const unlisten = listen("audio-output", (payload) => setOutput(describe(payload)));
    return () => {
      live = false;
      void unlisten.then((stop) => stop());
    };
  }, []);

  const showLicences = () => {
    loadLicences().then(
      (list) => setLicences(`${list.parts.length} open-source parts`),
      (error) => setLicences(`The licenses can’t be listed: ${describe(error)}`),
    );
  };

  return (
    <main className="start">
      <img className="icon" src={icon} alt="" width={63} height={72} />
      <h1 className="product">Chordova</h1>
      <p>
        Platform: <span data-testid="platform">{platform}</span>
      </p>
      <p>
        Audio output: <span data-testid="audio-output">{output}</span>
      </p>
      <button type="button" className="link" onClick={showLicences}>
        Licenses
      </button>
      {licences && <p data-testid="licences">{licences}</p>}
    </main>
  );
}
