// The sidebar: wordmark and collapse button, the destinations, Settings and,
// with its feature, the marketplace.
import { Fragment, type MouseEvent } from "react";
import icon from "../assets/chordova-icon.png";
import { Icon } from "./icons";
import { Tip } from "./Tip";
import { destinationInfo, routeHash, sidebarGroups, type DestinationInfo } from "./routes";
import { features, guardedNavigate, navigate, platform, route, settingsOpen, sidebarCollapsed, toggleSidebar } from "./shell_state";
import { useShownRailed } from "./room";
import { useStore } from "./store";
import { isPrimaryClick } from "./platform";
import { SidebarRestart } from "../updates/SidebarRestart";
import { openFeatureSheet, openReportSheet } from "./reports/sheets";

export const SIDEBAR_KEYS = "Control+Command+S";

function go(event: MouseEvent, info: DestinationInfo) {
  // Let the browser open links in other ways (middle click and the like).
  if (!isPrimaryClick(event, platform.get()) || event.shiftKey || event.metaKey || event.ctrlKey || event.altKey) return;
  event.preventDefault();
  guardedNavigate({ destination: info.destination, rest: [] }, () => navigate(info.destination));
}

function DestinationLink({ info, current, collapsed }: { info: DestinationInfo; current: boolean; collapsed: boolean }) {
  const link = (
    <a
      className="destination"
      href={routeHash(info.destination)}
      aria-current={current ? "page" : undefined}
      data-usage="sidebar.go"
      data-usage-option={info.destination}
      aria-label={collapsed ? info.title : undefined}
      onClick={(event) => go(event, info)}
    >
      <Icon name={info.destination} />
      {!collapsed && <span className="title">{info.title}</span>}
    </a>
  );
  return collapsed ? (
    <Tip label={info.title} side="right">
      {link}
    </Tip>
  ) : (
    link
  );
}

function SideButton({ label, icon: name, onClick, collapsed, usage }: {
  label: string;
  icon: "settings" | "problem" | "feature";
  onClick: () => void;
  collapsed: boolean;
  usage?: string;
}) {
  const button = (
    <button type="button" className="destination" onClick={onClick} aria-label={collapsed ? label : undefined} data-usage={usage}>
      <Icon name={name} />
      {!collapsed && <span className="title">{label}</span>}
    </button>
  );
  return collapsed ? (
    <Tip label={label} side="right">
      {button}
    </Tip>
  ) : (
    button
  );
}

export function Sidebar() {
  const collapsed = useShownRailed("sidebar", useStore(sidebarCollapsed));
  const { destination } = useStore(route);
  const enabled = useStore(features);
  const toggleLabel = collapsed ? "Expand sidebar" : "Collapse sidebar";
  return (
    <aside className="sidebar" data-collapsed={collapsed}>
      <div className="sidebar-head">
        {!collapsed && (
          <div className="brand">
            <img src={icon} alt="" width={21} height={24} />
            <span className="wordmark">Chordova</span>
          </div>
        )}
        <Tip label={toggleLabel} keys={SIDEBAR_KEYS} side={collapsed ? "right" : "bottom"}>
          <button type="button" className="icon-button" aria-label={toggleLabel} data-usage="sidebar.toggle" onClick={toggleSidebar}>
            <Icon name={collapsed ? "expand" : "collapse"} />
          </button>
        </Tip>
      </div>
      <nav aria-label="Destinations" className="destinations">
        {sidebarGroups().map((group, index) => (
          <Fragment key={group.heading || index}>
            {group.heading &&
              (collapsed ? (
                <hr className="group-rule" />
              ) : (
                <h2 className="group-heading">{group.heading}</h2>
              ))}
            <ul>
              {group.items.map((info) => (
                <li key={info.destination}>
                  <DestinationLink info={info} current={info.destination === destination} collapsed={collapsed} />
                </li>
              ))}
            </ul>
          </Fragment>
        ))}
      </nav>
      <div className="sidebar-foot">
        <hr className="group-rule" />
        <SideButton label="Report a Problem" icon="problem" collapsed={collapsed} onClick={() => openReportSheet(false)} />
        <SideButton label="Request a Feature" icon="feature" collapsed={collapsed} onClick={() => openFeatureSheet()} />
        <SideButton label="Settings" icon="settings" usage="settings.open" collapsed={collapsed} onClick={() => settingsOpen.set(true)} />
        <SidebarRestart collapsed={collapsed} />
        {enabled.includes("marketplace") && (
          <a
            className="marketplace"
            href={routeHash("store")}
            aria-current={destination === "store" ? "page" : undefined}
            data-usage="sidebar.go"
            data-usage-option="store"
            onClick={(event) => go(event, destinationInfo("store"))}
          >
            <Icon name="store" />
            {!collapsed && (
              <span>
                <span className="title">Browse Marketplace</span>
                <span className="line">Exercises, licks, drum loops</span>
              </span>
            )}
          </a>
        )}
      </div>
    </aside>
  );
}
