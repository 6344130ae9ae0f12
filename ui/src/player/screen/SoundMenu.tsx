// A track's sound button in the mixer and its menu: the packs' sounds, Acoustic,
// and General MIDI by family.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { type ReactNode, useRef } from "react";
import { useStore } from "../../shell/store";
import { Tip } from "../../shell/Tip";
import { used } from "../../shell/usage";
import { buttonState, type Choice, iconKind, type IconKind, type MenuItem, programName, soundLabel, soundMenu, soundUsageOption, type TrackDescriptor } from "../sounds";
import type { TabPlayer } from "../tab_player";

const PATHS: Record<IconKind, string> = {
  guitar: "M9.5 2.5 13.5 6.5M11.5 4.5 7 9M6.5 7.5C4 7 2 8.5 2.5 11s3 3.5 4.5 3 2.5-2 2-3.5",
  bass: "M10.5 1.5 14.5 5.5M12.5 3.5 7 9M6.5 8C4 7.5 2 9 2.5 11.5s3 3 4.5 2.5 2.5-2 2-3.5",
  drums: "M2 6.5c0-1.4 2.7-2.5 6-2.5s6 1.1 6 2.5v4c0 1.4-2.7 2.5-6 2.5s-6-1.1-6-2.5zM2 6.5c0 1.4 2.7 2.5 6 2.5s6-1.1 6-2.5",
  piano: "M2 3.5h12v9H2zM5 3.5v5M8 3.5v5M11 3.5v5",
  strings: "M8 1.5v13M5.5 5c-2 1-2 3 0 3.5-2 .5-2 3.5 0 4.5h5c2-1 2-4 0-4.5 2-.5 2-2.5 0-3.5z",
  horns: "M2 7h6l5-3.5v9L8 9H2zM4 9l1 4",
  other: "M6 12.5a1.8 1.5 0 1 1-1.8-1.5 1.8 1.5 0 0 1 1.8 1.5V3l6-1.5v9",
};

function SoundIcon({ kind }: { kind: IconKind }) {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" data-icon={kind}>
      <path d={PATHS[kind]} fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

const TAB = "Tab";
/** Past the parent menu's padding and border, so a submenu starts beside it. */
const SUB_OFFSET = 6;
/** Room a family's programs need beside the General MIDI list; without it the list opens on the other side. */
const FAMILY_ROOM = 240;

function Item({ item }: { item: MenuItem }) {
  return (
    <DropdownMenu.RadioItem className="select-item sound-item" value={item.value}>
      {item.label}
      {item.own && <span className="sound-marker">{TAB}</span>}
    </DropdownMenu.RadioItem>
  );
}

/** A family's programs; its padding is read when it opens, once the General MIDI list has its place. */
function FamilyList({ padding, children }: { padding: () => number | { right: number }; children: ReactNode }) {
  return (
    <DropdownMenu.SubContent className="select-content sound-menu" sideOffset={SUB_OFFSET} collisionPadding={padding()}>
      {children}
    </DropdownMenu.SubContent>
  );
}

export function SoundMenu({ track, name, player }: { track: TrackDescriptor; name: string; player: TabPlayer }) {
  const { plan, choices, packs, sampled } = useStore(player.state);
  const entry = plan?.tracks.find((t) => t.track === track.index) ?? null;
  const choice = choices.get(track.index);
  const menu = soundMenu(track, choice ?? "file", packs);
  const items = new Map<string, Choice>();
  for (const item of menu.sounds) items.set(item.value, item.choice);
  const gm = menu.generalMidi;
  if (Array.isArray(gm)) for (const family of gm) for (const item of family.items) items.set(item.value, item.choice);
  else items.set(gm.value, gm.choice);
  const choose = (value: string, inGeneralMidi: boolean) => {
    const picked = items.get(value);
    if (picked === undefined) return;
    void player.chooseSound(track.index, picked);
    used("mixer.sound", "button", { option: soundUsageOption(value, inGeneralMidi) });
  };
  const chosenProgram = menu.selected.startsWith("gm:") && !menu.sounds.some((s) => s.value === menu.selected)
    ? programName(Number(menu.selected.slice(3)))
    : null;
  const ownInGm = menu.own.startsWith("gm") && !menu.sounds.some((s) => s.value === menu.own);
  const label = soundLabel(track, entry, packs);
  const rootRef = useRef<HTMLDivElement>(null);
  const gmRef = useRef<HTMLDivElement>(null);
  // A family's programs open on the side the General MIDI list went to, never back over the first menu.
  const familyPadding = () => {
    const list = gmRef.current?.getBoundingClientRect();
    const first = rootRef.current?.getBoundingClientRect();
    return list && first && list.left < first.left ? { right: window.innerWidth - list.left } : 0;
  };
  return (
    <DropdownMenu.Root>
      <Tip label={label || "Sound"} side="top">
        <DropdownMenu.Trigger asChild>
          <button
            type="button"
            className="mixer-sound"
            aria-label={`Sound of ${name}`}
            data-sound-state={buttonState(track, choice, entry, packs)}
            data-sampled={sampled.has(track.index) || undefined}
            data-usage-none=""
          >
            <SoundIcon kind={iconKind(track, entry)} />
          </button>
        </DropdownMenu.Trigger>
      </Tip>
      <DropdownMenu.Portal>
        <DropdownMenu.Content ref={rootRef} className="select-content sound-menu" align="end" sideOffset={4}>
          <DropdownMenu.Label className="sound-heading">Sound</DropdownMenu.Label>
          <DropdownMenu.RadioGroup value={menu.selected} onValueChange={(v) => choose(v, false)}>
            {menu.sounds.map((item) => (
              <Item key={item.value} item={item} />
            ))}
            {!Array.isArray(gm) && <Item item={gm} />}
          </DropdownMenu.RadioGroup>
          {Array.isArray(gm) && (
            <DropdownMenu.Sub>
              <DropdownMenu.SubTrigger className="select-item sound-item" data-chosen={chosenProgram !== null || undefined}>
                General MIDI
                {(chosenProgram || ownInGm) && (
                  <span className="sound-marker">{[chosenProgram, ownInGm ? TAB : null].filter(Boolean).join(" · ")}</span>
                )}
                <span aria-hidden="true"> ›</span>
              </DropdownMenu.SubTrigger>
              <DropdownMenu.Portal>
                <DropdownMenu.SubContent ref={gmRef} className="select-content sound-menu" sideOffset={SUB_OFFSET} collisionPadding={{ right: FAMILY_ROOM }}>
                  {gm.map((family) => (
                    <DropdownMenu.Sub key={family.family}>
                      <DropdownMenu.SubTrigger className="select-item sound-item">
                        {family.family}
                        {family.items.some((i) => i.own) && <span className="sound-marker">{TAB}</span>}
                        <span aria-hidden="true"> ›</span>
                      </DropdownMenu.SubTrigger>
                      <DropdownMenu.Portal>
                        <FamilyList padding={familyPadding}>
                          <DropdownMenu.RadioGroup value={menu.selected} onValueChange={(v) => choose(v, true)}>
                            {family.items.map((item) => (
                              <Item key={item.value} item={item} />
                            ))}
                          </DropdownMenu.RadioGroup>
                        </FamilyList>
                      </DropdownMenu.Portal>
                    </DropdownMenu.Sub>
                  ))}
                </DropdownMenu.SubContent>
              </DropdownMenu.Portal>
            </DropdownMenu.Sub>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
