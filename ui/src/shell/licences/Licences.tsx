// The licences screen: the sounds and the software Chordova ships with.
import * as Collapsible from "@radix-ui/react-collapsible";
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { invoke } from "../../bridge";
import { loadLicences, type LicenceList, type LicencePart } from "../../licences";
import { errorText } from "../error_text";
import { Icon } from "../icons";
import { log } from "../log";
import { packsQuery } from "../core_queries";
import { createStore, useStore } from "../store";
import { licenceRows, packLicence } from "./licence_rows";

/** The unfolded entries, kept for the run. */
const unfolded = createStore<ReadonlySet<number>>(new Set());

function setUnfolded(index: number, open: boolean) {
  unfolded.set((old) => {
    const next = new Set(old);
    if (open) next.add(index);
    else next.delete(index);
    return next;
  });
}

function EntryRow({ index, part, list }: { index: number; part: LicencePart; list: LicenceList }) {
  const open = useStore(unfolded).has(index);
  return (
    <Collapsible.Root className="licence" open={open} onOpenChange={(next) => setUnfolded(index, next)}>
      <Collapsible.Trigger className="licence-head">
        <span className="chevron" data-open={open}>
          <Icon name="chevron" size={16} />
        </span>
        <span className="licence-name">{part.name}</span>
        {part.version !== "" && <span className="licence-version">{part.version}</span>}
        <span className="licence-expression">{part.licence}</span>
      </Collapsible.Trigger>
      <Collapsible.Content className="licence-body">
        {part.source !== "" && <p className="licence-source">{part.source}</p>}
        {part.texts.map((at) => (
          <pre key={at} className="licence-text">
            {list.texts[at] ?? ""}
          </pre>
        ))}
      </Collapsible.Content>
    </Collapsible.Root>
  );
}

export function Licences() {
  const [list, setList] = useState<LicenceList | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const packs = useQuery(packsQuery({ invoke, log }));

  useEffect(() => {
    let live = true;
    loadLicences().then(
      (loaded) => live && setList(loaded),
      (error) => {
        log.error("licences", error);
        const message = error instanceof Error ? error.message : errorText(error);
        if (live) setFailure(message);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const rows = list ? licenceRows(packs.data ?? [], list) : null;
  return (
    <div className="screen licences-screen">
      <header className="screen-head">
        <h1>Licenses</h1>
        <p className="screen-line">
          Chordova is built on the work of others: the sounds and the open-source software it ships with, each under its
          license. Thank you to everyone who made them.
        </p>
      </header>
      {failure !== null && <p className="settings-error">The licenses can’t be listed: {failure}</p>}
      {list && rows && (
        <>
          <section aria-labelledby="licences-sounds">
            <h2 id="licences-sounds">Sounds</h2>
            <div className="licence-list">
              {rows.packs.map((pack) => (
                <div className="licence pack" key={pack.folder}>
                  <div className="licence-head static">
                    <span className="licence-name">{pack.name}</span>
                    {pack.version !== "" && <span className="licence-version">{pack.version}</span>}
                    <span className="licence-expression">{packLicence(pack.licence)}</span>
                  </div>
                  {Array.isArray(pack.credits) && pack.credits.length > 0 && (
                    <div className="licence-credits">
                      {pack.credits.map((line, i) => (
                        <p key={i}>{line}</p>
                      ))}
                    </div>
                  )}
                </div>
              ))}
              {rows.sounds.map((index) => (
                <EntryRow key={index} index={index} part={list.parts[index]} list={list} />
              ))}
            </div>
          </section>
          <section aria-labelledby="licences-software">
            <h2 id="licences-software">Software</h2>
            <div className="licence-list">
              {rows.software.map((index) => (
                <EntryRow key={index} index={index} part={list.parts[index]} list={list} />
              ))}
            </div>
          </section>
        </>
      )}
    </div>
  );
}
