// A track's sound button in the mixer and its menu: the packs' sounds, Acoustic,
// and General MIDI by family.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useStore } from "../../shell/store";
import { Tip } from "../../shell/Tip";
import { buttonState, type Choice, iconKind, type IconKind, type MenuItem, programName, soundLabel, soundMenu, type TrackDescriptor } from "../sounds";
import type { TabPlayer } from "../tab_player";

const ICONS: Record<IconKind, string> = { guitar: "🎸", bass: "𝄢", drums: "🥁", piano: "🎹", strings: "🎻", horns: "🎷", other: "♪" };
const TAB = "Tab";

function Item({ item }: { item: MenuItem }) {
  return (
    <DropdownMenu.RadioItem className="select-item sound-item" value={item.value}>
      {item.label}
      {item.own && <span className="sound-marker">{TAB}</span>}
    </DropdownMenu.RadioItem>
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
  const choose = (value: string) => {
    const picked = items.get(value);
    if (picked !== undefined) void player.chooseSound(track.index, picked);
  };
  const chosenProgram = menu.selected.startsWith("gm:") && !menu.sounds.some((s) => s.value === menu.selected)
    ? programName(Number(menu.selected.slice(3)))
    : null;
  const ownInGm = menu.own.startsWith("gm") && !menu.sounds.some((s) => s.value === menu.own);
  const label = soundLabel(track, entry, packs);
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
            data-usage="mixer.sound"
          >
            <span aria-hidden="true">{ICONS[iconKind(track, entry)]}</span>
          </button>
        </DropdownMenu.Trigger>
      </Tip>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="select-content sound-menu" align="end" sideOffset={4}>
          <DropdownMenu.Label className="sound-heading">Sound</DropdownMenu.Label>
          <DropdownMenu.RadioGroup value={menu.selected} onValueChange={choose}>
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
                <DropdownMenu.SubContent className="select-content sound-menu" sideOffset={2}>
                  {gm.map((family) => (
                    <DropdownMenu.Sub key={family.family}>
                      <DropdownMenu.SubTrigger className="select-item sound-item">
                        {family.family}
                        {family.items.some((i) => i.own) && <span className="sound-marker">{TAB}</span>}
                        <span aria-hidden="true"> ›</span>
                      </DropdownMenu.SubTrigger>
                      <DropdownMenu.Portal>
                        <DropdownMenu.SubContent className="select-content sound-menu" sideOffset={2}>
                          <DropdownMenu.RadioGroup value={menu.selected} onValueChange={choose}>
                            {family.items.map((item) => (
                              <Item key={item.value} item={item} />
                            ))}
                          </DropdownMenu.RadioGroup>
                        </DropdownMenu.SubContent>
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
