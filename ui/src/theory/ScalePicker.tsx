// "Pick a Scale": the categories with their counts and a category's scales in
// its order, or the searched scales; the Scales screen and the exercise editor open it.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { CATEGORIES, type ScalePattern, scalesOfCategory, searchScales } from "./scales";

export /** "Pick a Scale": categories with counts, or the search results. */
function ScalePicker({ open, onOpenChange, chosen, onPick }: {
  open: boolean;
  onOpenChange: (o: boolean) => void;
  chosen: ScalePattern;
  onPick: (p: ScalePattern) => void;
}) {
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState(chosen.categories[0]?.id ?? CATEGORIES[0].id);
  useEffect(() => {
    if (open) setCategory(chosen.categories[0]?.id ?? CATEGORIES[0].id);
  }, [open, chosen]);
  const found = query.trim() === "" ? null : searchScales(query);
  const list = found ? found.map((r) => r.pattern) : scalesOfCategory(category);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog scale-picker">
          <header className="dialog-head">
            <Dialog.Title asChild><h2>Pick a Scale</h2></Dialog.Title>
            <Dialog.Description className="tuning-hidden">Choose a category, then click a scale to pick it.</Dialog.Description>
          </header>
          <div className="dialog-body">
            <input type="search" className="tuning-search" placeholder="Search scales" aria-label="Search scales" value={query}
              data-usage="scale-picker.search" data-usage-option="clear" onChange={(e) => setQuery(e.target.value)} />
            <div className="scale-picker-body">
              <ul className="scale-categories" aria-label="Categories">
                {CATEGORIES.map((c) => (
                  <li key={c.id}>
                    <button type="button" data-chosen={!found && c.id === category || undefined} data-usage="scale-picker.category" data-usage-option={c.id}
                      onClick={() => {
                        setQuery("");
                        setCategory(c.id);
                      }}>
                      <span>{c.name}</span>
                      <span className="scales-count">{scalesOfCategory(c.id).length}</span>
                    </button>
                  </li>
                ))}
              </ul>
              <div className="scale-picker-list">
                {list.length === 0 ? (
                  <p>No scales match “{query.trim()}”.</p>
                ) : (
                  <ul>
                    {list.map((p) => (
                      <li key={p.key}>
                        <button type="button" data-chosen={p === chosen || undefined} data-usage="scale-picker.pick" data-usage-option={p.id}
                          onClick={() => {
                            onOpenChange(false);
                            onPick(p);
                          }}>
                          {p.name}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

