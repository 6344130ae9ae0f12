// The menu that chooses the reference sound on the Chords screen: the packs'
// guitar and bass sounds, Acoustic, and every General MIDI program by family.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useEffect, useState } from "react";
import { installedPacks, referenceSound } from "../player/shared_sound";
import { type Choice, type MenuItem, type Pack, REFERENCE_TRACK, soundMenu } from "../player/sounds";
import { useStore } from "../shell/store";
import { referenceMenuShown, usageOption } from "./reference_menu";

function useInstalledPacks(): Pack[] {
  const [packs, setPacks] = useState<Pack[]>([]);
  useEffect(() => {
    let live = true;
    void installedPacks.get().then((next) => live && setPacks(next));
    const unsubscribe = installedPacks.subscribe((next) => setPacks(next));
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);
  return packs;
}

function Item({ item, inSounds }: { item: MenuItem; inSounds: boolean }) {
  return (
    <DropdownMenu.RadioItem className="select-item sound-item" value={item.value} data-usage="transport.sound"
      data-usage-option={usageOption(item.value, inSounds)}>
      {item.label}
    </DropdownMenu.RadioItem>
  );
}

export function ReferenceSoundMenu() {
  const { choice } = useStore(referenceSound.state);
  const packs = useInstalledPacks();
  const menu = soundMenu(REFERENCE_TRACK, choice, packs);
  const families = Array.isArray(menu.generalMidi) ? menu.generalMidi : [];
  const choices = new Map<string, Choice>([...menu.sounds, ...families.flatMap((f) => f.items)].map((i) => [i.value, i.choice]));
  const choose = (value: string) => {
    const picked = choices.get(value);
    if (picked !== undefined) referenceSound.choose(picked);
  };
  const shown = referenceMenuShown(menu);
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="select reference-sound" aria-label="Sound">
          <span>{shown.label}</span>
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" className="select-icon">
            <path d="M2.5 4.5 6 8l3.5-3.5" fill="none" stroke="currentColor" strokeWidth="1.6" />
          </svg>
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="select-content sound-menu" align="start" sideOffset={4}>
          <DropdownMenu.Label className="sound-heading">Sound</DropdownMenu.Label>
          <DropdownMenu.RadioGroup value={menu.selected} onValueChange={choose}>
            {menu.sounds.map((item) => <Item key={item.value} item={item} inSounds />)}
          </DropdownMenu.RadioGroup>
          <DropdownMenu.Sub>
            <DropdownMenu.SubTrigger className="select-item sound-item" data-chosen={shown.program !== null || undefined}>
              General MIDI
              {shown.program !== null && <span className="sound-marker">{shown.program}</span>}
              <span aria-hidden="true"> ›</span>
            </DropdownMenu.SubTrigger>
            <DropdownMenu.Portal>
              <DropdownMenu.SubContent className="select-content sound-menu" sideOffset={2}>
                {families.map((family) => (
                  <DropdownMenu.Sub key={family.family}>
                    <DropdownMenu.SubTrigger className="select-item sound-item" data-chosen={family.items.some((i) => i.value === menu.selected) || undefined}>
                      {family.family}
                      <span aria-hidden="true"> ›</span>
                    </DropdownMenu.SubTrigger>
                    <DropdownMenu.Portal>
                      <DropdownMenu.SubContent className="select-content sound-menu" sideOffset={2}>
                        <DropdownMenu.RadioGroup value={menu.selected} onValueChange={choose}>
                          {family.items.map((item) => <Item key={item.value} item={item} inSounds={false} />)}
                        </DropdownMenu.RadioGroup>
                      </DropdownMenu.SubContent>
                    </DropdownMenu.Portal>
                  </DropdownMenu.Sub>
                ))}
              </DropdownMenu.SubContent>
            </DropdownMenu.Portal>
          </DropdownMenu.Sub>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
