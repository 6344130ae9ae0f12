// The library column of the Tabs, Exercises and Routines screens: search,
// sort, favourites, folders, moving, renaming and deleting.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import * as ContextMenu from "@radix-ui/react-context-menu";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Icon } from "../shell/icons";
import { useStore, type Store } from "../shell/store";
import type { ColumnSort, ColumnTab, ColumnView } from "../shell/stored_state";
import { Tip } from "../shell/Tip";
import { toggleRail as toggleRoomRail, useShownRailed } from "../shell/room";
import { onOff, used } from "../shell/usage";
import {
  alsoDeleteLabel,
  compareNames,
  deleteText,
  deleteTitle,
  planList,
  revealIn,
  SORT_LABELS,
  takeSnapshot,
  type ColumnItem,
  type DeleteNotes,
  type DeleteSubject,
  type Folder,
  type PlayedSnapshot,
} from "./column_model";

export const FOLDER_NAME_LIMIT = 38;
/** At most 38 characters, counted by code points so that no surrogate pair is split. */
const cutToLimit = (text: string) => Array.from(text).slice(0, FOLDER_NAME_LIMIT).join("");
const FRESH_MS = 1800;

export interface HeaderAction {
  label: string;
  tooltip: string;
  keys: string;
  usage: string;
  run(): void;
}

export interface ExtraEntry<T> {
  label: string;
  usage: string;
  run(item: T): void;
}

export interface ColumnOperations<T> {
  favorite(item: T, on: boolean): Promise<unknown>;
  move?(item: T, folderId: string | null): Promise<unknown>;
  remove(item: T): Promise<unknown>;
  createFolder?(): Promise<Folder>;
  renameFolder?(folder: Folder, name: string): Promise<unknown>;
  deleteFolder?(folder: Folder, items: T[] | null): Promise<unknown>;
}

export interface LibraryColumnProps<T extends ColumnItem> {
  heading: string;
  /** The column folds to its rail when an open item's score needs the room. */
  givesRoom?: boolean;
  noun: string;
  view: Store<ColumnView>;
  fresh: Store<string | null>;
  /** Null before the collection first loads. */
  items: T[] | null;
  /** Null for a collection without folders. */
  folders: Folder[] | null;
  /** The text above the list: a failed change or load. */
  failure: string | null;
  searchTexts(item: T): string[];
  summary(item: T): ReactNode;
  /** None for a column whose new items come from elsewhere (presets). */
  header?: HeaderAction;
  emptyText: ReactNode;
  extra?: ExtraEntry<T>[];
  notes: DeleteNotes<T>;
  ops: ColumnOperations<T>;
  activeId: string | null;
  /** Whether the active item has unsaved edits: its name is followed by " *". */
  activeEdited?: boolean;
  onOpen(item: T): void;
  onEdit?(item: T): void;
  /** Given, "Rename" turns the row into a name field in place of "Edit…". */
  onRename?(item: T, name: string): void;
  /** The status line (import progress). */
  status?: ReactNode;
}

const TAB_LABELS: Record<ColumnTab, string> = { all: "All", favorites: "Favorites", folders: "Folders" };

export function Star({ on }: { on: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path
        d="M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z"
        fill={on ? "currentColor" : "none"}
        stroke="currentColor"
        strokeWidth="1.6"
        strokeLinejoin="round"
      />
    </svg>
  );
}

function FolderIcon({ open }: { open: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
      <path d={open ? "M3 7h6l2 2h10v3H6l-3 8z M6 12h16l-3 8H3" : "M3 6h6l2 2h10v12H3z"} strokeLinejoin="round" />
    </svg>
  );
}

/** The inline name field of a folder: Enter or leaving commits, Escape cancels. */
function NameField({ initial, onDone, label = "Folder name" }: { initial: string; onDone: (name: string | null) => void; label?: string }) {
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useLayoutEffect(() => {
    ref.current?.select();
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, []);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  return (
    <input
      ref={ref}
      className="column-name-field"
      aria-label={label}
      value={text}
      onChange={(event) => setText(cutToLimit(event.target.value))}
      onKeyDown={(event) => {
        if (event.key === "Enter") finish(text);
        else if (event.key === "Escape") {
          event.stopPropagation();
          finish(null);
        }
      }}
      onBlur={() => finish(text)}
      onClick={(event) => event.stopPropagation()}
    />
  );
}

export function LibraryColumn<T extends ColumnItem>(props: LibraryColumnProps<T>) {
  const { heading, noun, items, folders, ops } = props;
  const view = useStore(props.view);
  const fresh = useStore(props.fresh);
  const [query, setQuery] = useState("");
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<DeleteSubject<T> | null>(null);
  const [expandedNow, setExpandedNow] = useState(false);
  const searching = view.tab === "all" && query.trim() !== "";
  const hasFolders = folders !== null;

  // The last-played order is fixed when the view changes.
  const snapshotRef = useRef<{ key: string; snapshot: PlayedSnapshot | null }>({ key: "", snapshot: null });
  const viewKey = `${view.tab}|${view.sort}|${view.railed}|${searching}|${items === null}`;
  if (snapshotRef.current.key !== viewKey) snapshotRef.current = { key: viewKey, snapshot: takeSnapshot(items ?? []) };
  const snapshot = snapshotRef.current.snapshot;

  const plan = useMemo(
    () => planList(items ?? [], folders ?? [], view, view.tab === "all" ? query : "", props.searchTexts, snapshot),
    [items, folders, view, query, props.searchTexts, snapshot],
  );

  // A fresh item clears the search, and is cleared after its highlight even when nothing animates.
  useEffect(() => {
    if (fresh === null) return;
    setQuery("");
    const timer = setTimeout(() => props.fresh.set((id) => (id === fresh ? null : id)), FRESH_MS);
    return () => clearTimeout(timer);
  }, [fresh, props.fresh]);

  const setView = (change: Partial<ColumnView>) => props.view.set((old) => ({ ...old, ...change }));
  const empty = items !== null && items.length === 0;
  const railedNow = useShownRailed("library", view.railed);
  const railed = empty ? !expandedNow : props.givesRoom ? railedNow : view.railed;
  const lower = heading.toLowerCase();

  const toggleRail = () => {
    used("column.left", "button", { option: railed ? "expand" : "collapse" });
    if (empty) setExpandedNow(!expandedNow);
    else if (props.givesRoom) toggleRoomRail("library", view.railed, (r) => setView({ railed: r }));
    else setView({ railed: !view.railed });
  };

  if (railed)
    return (
      <aside className="library-column railed" aria-label={heading}>
        <h1 className="visually-hidden">{heading}</h1>
        <Tip label={`Expand ${lower}`} side="right">
          <button type="button" className="icon-button" aria-label={`Expand ${lower}`} data-usage="column.left" onClick={toggleRail}>
            <Icon name="expand" />
          </button>
        </Tip>
        {props.header && (
          <Tip label={props.header.tooltip} keys={props.header.keys} side="right">
            <button type="button" className="icon-button" aria-label={props.header.label} onClick={() => props.header?.run()}>
              +
            </button>
          </Tip>
        )}
      </aside>
    );

  const sortedFolders = [...(folders ?? [])].sort((a, b) => compareNames(a.name, b.name));

  const flipFavorite = (item: T, by: "button" | "menu") => {
    used("library.favorite", by, { option: onOff(!item.favorite) });
    void ops.favorite(item, !item.favorite);
  };

  const move = async (item: T, folderId: string | null) => {
    used("library.move", "menu", { option: folderId === null ? "none" : "folder" });
    await ops.move?.(item, folderId);
    props.view.set((old) => revealIn(old, { favorite: item.favorite, folderId }));
  };

  const newFolder = async () => {
    used("library.folder.new", "button");
    try {
      const folder = await ops.createFolder?.();
      if (folder) setRenaming(folder.id);
    } catch {
      // shown as the column's failure
    }
  };

  const toggleFolder = (id: string) => {
    const collapsed = view.collapsed.includes(id);
    used("library.folder.toggle", "button", { option: collapsed ? "expand" : "collapse" });
    setView({ collapsed: collapsed ? view.collapsed.filter((c) => c !== id) : [...view.collapsed, id] });
  };

  const row = (item: T) => (
    <ItemRow
      key={item.id}
      item={item}
      active={item.id === props.activeId}
      edited={item.id === props.activeId && props.activeEdited === true}
      renaming={
        renaming === item.id && props.onRename
          ? (name) => {
              setRenaming(null);
              if (name !== null && name !== item.name) props.onRename?.(item, name);
            }
          : null
      }
      fresh={item.id === fresh}
      onFreshEnd={() => props.fresh.set((id) => (id === item.id ? null : id))}
      summary={props.summary(item)}
      onOpen={() => {
        used("library.open", "button");
        props.onOpen(item);
      }}
      onFavorite={(by) => flipFavorite(item, by)}
      menu={
        <>
          <ContextMenu.Item className="menu-item" onSelect={() => flipFavorite(item, "menu")}>
            {item.favorite ? "Remove from Favorites" : "Add to Favorites"}
          </ContextMenu.Item>
          {props.onRename ? (
            <ContextMenu.Item className="menu-item" data-usage="library.edit" onSelect={() => setRenaming(item.id)}>
              Rename
            </ContextMenu.Item>
          ) : (
            <ContextMenu.Item
              className="menu-item"
              data-usage="library.edit"
              onSelect={() => {
                used("library.edit", "menu");
                props.onEdit?.(item);
              }}
            >
              Edit…
            </ContextMenu.Item>
          )}
          {props.extra?.map((entry) => (
            <ContextMenu.Item
              key={entry.label}
              className="menu-item"
              data-usage={entry.usage}
              onSelect={() => {
                used(entry.usage, "menu");
                entry.run(item);
              }}
            >
              {entry.label}
            </ContextMenu.Item>
          ))}
          {hasFolders && ops.move && (
            <ContextMenu.Sub>
              <ContextMenu.SubTrigger className="menu-item">Move to Folder</ContextMenu.SubTrigger>
              <ContextMenu.Portal>
                <ContextMenu.SubContent className="menu">
                  {[...sortedFolders.map((f) => ({ id: f.id as string | null, name: f.name })), { id: null, name: "No Folder" }].map((target) => (
                    <ContextMenu.CheckboxItem
                      key={target.id ?? ""}
                      className="menu-item"
                      checked={item.folderId === target.id}
                      onSelect={() => void move(item, target.id)}
                    >
                      <ContextMenu.ItemIndicator className="menu-check">✓</ContextMenu.ItemIndicator>
                      {target.name}
                    </ContextMenu.CheckboxItem>
                  ))}
                </ContextMenu.SubContent>
              </ContextMenu.Portal>
            </ContextMenu.Sub>
          )}
          <ContextMenu.Separator className="menu-separator" />
          <ContextMenu.Item
            className="menu-item danger"
            data-usage="library.delete"
            onSelect={() => {
              used("library.delete", "menu");
              setDeleting({ kind: "item", item });
            }}
          >
            Delete…
          </ContextMenu.Item>
        </>
      }
    />
  );

  let list: ReactNode;
  if (items === null) list = props.failure ? <p className="column-empty">{`${heading} can’t be read: ${props.failure}`}</p> : null;
  else if (plan.kind === "empty") list = <div className="column-empty">{props.emptyText}</div>;
  else if (plan.kind === "noMatch") list = <p className="column-empty">{`No ${noun}s match “${plan.query}”.`}</p>;
  else if (plan.kind === "noFavorites") list = <p className="column-empty">{`No favorites yet - click a ${noun}’s star.`}</p>;
  else if (plan.kind === "noFolders") list = <p className="column-empty">No folders yet.</p>;
  else if (plan.kind === "items") list = <ul className="column-list">{plan.items.map(row)}</ul>;
  else
    list = (
      <ul className="column-list">
        {plan.groups.map(({ folder, items: inFolder }) => {
          const open = !view.collapsed.includes(folder.id);
          return (
            <li key={folder.id} className="folder-group">
              <ContextMenu.Root modal={false}>
                <ContextMenu.Trigger asChild>
                  <div className="folder-row" data-folder-id={folder.id}>
                    {renaming === folder.id ? (
                      <NameField
                        initial={folder.name}
                        onDone={(name) => {
                          setRenaming(null);
                          if (name !== null && name !== folder.name) void ops.renameFolder?.(folder, name);
                        }}
                      />
                    ) : (
                      <button
                        type="button"
                        className="folder-toggle"
                        aria-expanded={open}
                        data-usage="library.folder.toggle"
                        onClick={() => toggleFolder(folder.id)}
                      >
                        <span className="chevron" data-open={open}>
                          <Icon name="chevron" size={14} />
                        </span>
                        <FolderIcon open={open} />
                        <span className="folder-name">{folder.name}</span>
                        <span className="folder-count">{inFolder.length}</span>
                      </button>
                    )}
                  </div>
                </ContextMenu.Trigger>
                <ContextMenu.Portal>
                  <ContextMenu.Content className="menu">
                    <ContextMenu.Item
                      className="menu-item"
                      onSelect={() => {
                        used("library.folder.rename", "menu");
                        setRenaming(folder.id);
                      }}
                    >
                      Rename
                    </ContextMenu.Item>
                    <ContextMenu.Item
                      className="menu-item danger"
                      onSelect={() => {
                        used("library.folder.delete", "menu");
                        setDeleting({ kind: "folder", folder, items: inFolder });
                      }}
                    >
                      Delete Folder…
                    </ContextMenu.Item>
                  </ContextMenu.Content>
                </ContextMenu.Portal>
              </ContextMenu.Root>
              {open &&
                (inFolder.length === 0 ? (
                  <p className="column-empty in-folder">{`No ${noun}s in this folder.`}</p>
                ) : (
                  <ul className="column-list">{inFolder.map(row)}</ul>
                ))}
            </li>
          );
        })}
      </ul>
    );

  const tabs: ColumnTab[] = hasFolders ? ["all", "favorites", "folders"] : ["all", "favorites"];
  return (
    <aside className="library-column" aria-label={heading}>
      <header className="column-head">
        <h1>{heading}</h1>
        {props.header && <HeaderButton action={props.header} />}
        <Tip label={`Collapse ${lower}`}>
          <button type="button" className="icon-button" aria-label={`Collapse ${lower}`} data-usage="column.left" onClick={toggleRail}>
            <Icon name="collapse" />
          </button>
        </Tip>
      </header>
      <div className="column-tabs" role="radiogroup" aria-label="Show">
        {tabs.map((tab) => (
          <button
            key={tab}
            type="button"
            role="radio"
            aria-checked={view.tab === tab}
            aria-label={TAB_LABELS[tab]}
            className="column-tab"
            data-usage="library.tab"
            onClick={() => {
              used("library.tab", "button", { option: tab });
              setView({ tab });
            }}
          >
            {tab === "all" ? "All" : tab === "favorites" ? <Star on={view.tab === "favorites"} /> : <FolderIcon open={false} />}
          </button>
        ))}
      </div>
      <div className="column-tools">
        {view.tab === "all" && (
          <div className="column-search">
            <input
              type="search"
              placeholder={`Search ${noun}s`}
              aria-label={`Search ${noun}s`}
              data-usage="library.search"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Escape" && query !== "") {
                  event.stopPropagation();
                  setQuery("");
                }
              }}
            />
            {query !== "" && (
              <button type="button" className="icon-button" aria-label="Clear search" onClick={() => setQuery("")}>
                ×
              </button>
            )}
          </div>
        )}
        {view.tab === "folders" && (
          <button type="button" className="button" data-usage="library.folder.new" onClick={() => void newFolder()}>
            New folder
          </button>
        )}
        {!searching && <SortMenu sort={view.sort} onSort={(sort) => setView({ sort })} />}
      </div>
      <div className="column-status" role="status">
        {props.status}
      </div>
      {props.failure && items !== null && (
        <p className="column-failure" role="alert">
          {props.failure}
        </p>
      )}
      <div className="column-scroll">{list}</div>
      <DeleteDialog
        subject={deleting}
        nouns={{ heading, noun }}
        notes={props.notes}
        onClose={() => setDeleting(null)}
        onDelete={async (subject, alsoItems) => {
          if (subject.kind === "item") await ops.remove(subject.item);
          else await ops.deleteFolder?.(subject.folder, alsoItems ? subject.items : null);
        }}
      />
    </aside>
  );
}

function HeaderButton({ action }: { action: HeaderAction }) {
  return (
    <Tip label={action.tooltip} keys={action.keys}>
      <button
        type="button"
        className="button"
        data-usage={action.usage}
        onClick={() => {
          used(action.usage, "button");
          action.run();
        }}
      >
        {action.label}
      </button>
    </Tip>
  );
}

export function SortMenu({ sort, onSort }: { sort: ColumnSort; onSort: (sort: ColumnSort) => void }) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger className="sort-button" aria-label={`Sort: ${SORT_LABELS[sort].label}`} data-usage="library.sort">
        {SORT_LABELS[sort].short}
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end">
          <DropdownMenu.RadioGroup
            value={sort}
            onValueChange={(value) => {
              used("library.sort", "menu", { option: value });
              onSort(value as ColumnSort);
            }}
          >
            {(Object.keys(SORT_LABELS) as ColumnSort[]).map((value) => (
              <DropdownMenu.RadioItem key={value} value={value} className="menu-item">
                <DropdownMenu.ItemIndicator className="menu-check">✓</DropdownMenu.ItemIndicator>
                {SORT_LABELS[value].label}
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function ItemRow<T extends ColumnItem>(props: {
  item: T;
  active: boolean;
  edited: boolean;
  /** While renamed in place: called with the committed name, or null when cancelled. */
  renaming: ((name: string | null) => void) | null;
  fresh: boolean;
  summary: ReactNode;
  menu: ReactNode;
  onOpen(): void;
  onFavorite(by: "button" | "menu"): void;
  onFreshEnd(): void;
}) {
  const { item } = props;
  const ref = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (props.fresh) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [props.fresh]);
  return (
    <ContextMenu.Root modal={false}>
      <ContextMenu.Trigger asChild>
        <li
          ref={ref}
          className="item-row"
          data-item-id={item.id}
          data-active={props.active}
          data-fresh={props.fresh}
          onAnimationEnd={props.fresh ? props.onFreshEnd : undefined}
        >
          {props.renaming ? (
            <NameField initial={item.name} label="Name" onDone={props.renaming} />
          ) : (
            <button type="button" className="item-open" aria-current={props.active ? "true" : undefined} data-usage="library.open" onClick={props.onOpen}>
              <span className="item-name">{props.edited ? `${item.name} *` : item.name}</span>
              <span className="item-summary">{props.summary}</span>
            </button>
          )}
          <Tip label={item.favorite ? "Remove from Favorites" : "Add to Favorites"}>
            <button
              type="button"
              className="icon-button star"
              aria-label={`Favorite ${item.name}`}
              aria-pressed={item.favorite}
              data-usage="library.favorite"
              onClick={() => props.onFavorite("button")}
            >
              <Star on={item.favorite} />
            </button>
          </Tip>
        </li>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu">{props.menu}</ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

function DeleteDialog<T extends ColumnItem>(props: {
  subject: DeleteSubject<T> | null;
  nouns: { heading: string; noun: string };
  notes: DeleteNotes<T>;
  onClose(): void;
  onDelete(subject: DeleteSubject<T>, alsoItems: boolean): Promise<void>;
}) {
  const { nouns } = props;
  // The dialog keeps what it was opened for until it has closed.
  const kept = useRef<DeleteSubject<T> | null>(null);
  if (props.subject && props.subject !== kept.current) kept.current = props.subject;
  const subject = kept.current;
  const [alsoItems, setAlsoItems] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (props.subject) {
      setAlsoItems(false);
      setBusy(false);
    }
  }, [props.subject]);
  if (!subject) return null;
  const folder = subject.kind === "folder";
  const confirmUsage = folder ? "library.folder.delete.confirm" : "library.delete.confirm";
  return (
    <AlertDialog.Root
      open={props.subject !== null}
      onOpenChange={(open) => {
        if (!open) props.onClose();
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="overlay" />
        <AlertDialog.Content className="dialog">
          <AlertDialog.Title>{deleteTitle(subject, nouns)}</AlertDialog.Title>
          <AlertDialog.Description>{deleteText(subject, nouns, props.notes, alsoItems)}</AlertDialog.Description>
          {subject.kind === "folder" && subject.items.length > 0 && (
            <label className="check-row">
              <input
                type="checkbox"
                checked={alsoItems}
                data-usage="library.folder.delete.items"
                onChange={(event) => {
                  used("library.folder.delete.items", "button", { option: onOff(event.target.checked) });
                  setAlsoItems(event.target.checked);
                }}
              />
              {alsoDeleteLabel(subject.items.length, nouns.noun)}
            </label>
          )}
          <div className="dialog-buttons">
            <AlertDialog.Cancel className="button" onClick={() => used(confirmUsage, "button", { option: "no" })}>
              Cancel
            </AlertDialog.Cancel>
            <button
              type="button"
              className="button danger"
              disabled={busy}
              onClick={async () => {
                used(confirmUsage, "button", { option: "yes" });
                setBusy(true);
                try {
                  await props.onDelete(subject, alsoItems);
                } catch {
                  // the column shows the failure
                } finally {
                  props.onClose();
                }
              }}
            >
              Delete
            </button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
