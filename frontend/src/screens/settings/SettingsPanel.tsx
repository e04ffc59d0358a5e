// The System Settings screen: the navigation beside the current page. The panel hosts pages of several subsystems;
// it places their titles and back actions, into the shell's top rail when there is one.

import { useEffect, useState } from "react";
import { Settings } from "lucide-react";
import { translate, useLanguage, type LanguageCode } from "../../i18n";
import { BackButton } from "../../shell/controls/BackButton";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import { startHeadingFit } from "../login/fitHeadingWords";
import { DEFAULT_FORCE_UNIT, GlobalPreferencesPage } from "./GlobalPreferencesPage";
import { SETTINGS_GROUPS, SETTINGS_PAGES, settingsPageEntry, type SettingsPageEntry } from "./settingsPages";
import "./settings.css";

export const SETTINGS_HOME = "home";
const COMPACT_QUERY = "(max-width: 420px)";

export interface SettingsPanelProps {
  sessionToken: string;
  currentPermission?: string;
  // A page key; an unknown key opens the home page.
  initialPage?: string;
  onBack?: () => void;
  // The pending sync count the shell knows when the panel opens; the panel keeps its own value from then on.
  pendingOutboxCount?: number;
  // Hands the shell the pending sync count a page set (a record deletion, a sync run).
  onPendingOutboxCount?: (count: number) => void;
}

function localized(key: string, language: LanguageCode): string {
  return translate(key, language);
}

export function settingsPageLabel(key: string, language: LanguageCode): string {
  const entry = settingsPageEntry(key);
  return entry ? localized(entry.label, language) : translate("page0.globalSettings", language);
}

// The title the panel shows in the top rail for a page; null for the pages that show their own.
export function settingsRailTitle(key: string, language: LanguageCode): string | null {
  if (key === SETTINGS_HOME) return translate("page0.title", language);
  const entry = settingsPageEntry(key);
  return entry?.railTitle ? localized(entry.railTitle, language) : null;
}

function useCompact(): boolean {
  const [compact, setCompact] = useState(
    () => typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(COMPACT_QUERY).matches,
  );
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return undefined;
    const query = window.matchMedia(COMPACT_QUERY);
    const changed = () => setCompact(query.matches);
    changed();
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, []);
  return compact;
}

// Whether the shell's top rail is there, looked for after the first display.
function useToprailSlot(): boolean | null {
  const [found, setFound] = useState<boolean | null>(null);
  useEffect(() => setFound(document.getElementById("qvx-toprail-page-slot") !== null), []);
  return found;
}

function goBackInHistory(): void {
  window.history.back();
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { sessionToken, currentPermission = "[A]", onBack = goBackInHistory } = props;
  const initial = props.initialPage ?? SETTINGS_HOME;
  const [language] = useLanguage();
  const [page, setPage] = useState(settingsPageEntry(initial) ? initial : SETTINGS_HOME);
  const [pendingOutboxCount, setPendingCount] = useState(props.pendingOutboxCount ?? 0);
  const onPendingOutboxCount = props.onPendingOutboxCount;
  const compact = useCompact();
  const slot = useToprailSlot();
  const embedded = slot === true;
  const tr = (key: string) => translate(key, language);
  const goHome = () => setPage(SETTINGS_HOME);
  const entry = settingsPageEntry(page);
  const railTitle = settingsRailTitle(page, language);
  // The force unit is read by nothing else and lasts as long as the panel.
  const [forceUnit, setForceUnit] = useState(DEFAULT_FORCE_UNIT);
  // Home's title is shrunk to fit the top rail while home is shown; leaving it puts the title's own size back.
  useEffect(() => (slot === true && page === SETTINGS_HOME ? startHeadingFit("toprail") : undefined), [slot, page, language]);

  const navigation = compact ? (
    <select
      className="settings-nav-compact"
      aria-label={tr("settingsHome.menuAria")}
      value={page}
      onChange={(event) => setPage(event.target.value)}
    >
      <option value={SETTINGS_HOME}>{tr("page0.globalSettings")}</option>
      {SETTINGS_GROUPS.map((group) => (
        <optgroup key={group.key} label={tr(group.headingKey)}>
          {SETTINGS_PAGES.filter((candidate) => candidate.group === group.key).map((candidate) => (
            <option key={candidate.key} value={candidate.key}>
              {localized(candidate.label, language)}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  ) : (
    <nav className="settings-nav" aria-label={tr("settingsHome.menuAria")}>
      <button
        type="button"
        data-settings-page={SETTINGS_HOME}
        aria-current={page === SETTINGS_HOME ? "page" : undefined}
        onClick={goHome}
      >
        <Settings aria-hidden="true" size={18} />
        <span>{tr("page0.globalSettings")}</span>
      </button>
      {SETTINGS_GROUPS.map((group) => (
        <section key={group.key} className="settings-nav-group">
          <h2>{tr(group.headingKey)}</h2>
          {SETTINGS_PAGES.filter((candidate) => candidate.group === group.key).map((candidate) => (
            <NavigationButton
              key={candidate.key}
              entry={candidate}
              current={candidate.key === page}
              language={language}
              onOpen={() => setPage(candidate.key)}
            />
          ))}
        </section>
      ))}
    </nav>
  );

  let header = null;
  if (slot === true && railTitle !== null) {
    header = (
      <ToprailPageHeader
        title={railTitle}
        actions={<BackButton onClick={page === SETTINGS_HOME ? onBack : goHome} />}
      />
    );
  } else if (slot === false && page === SETTINGS_HOME) {
    const backName = tr("users.backButtonName");
    header = (
      <header className="settings-title-bar">
        <button type="button" className="hmi-back-button" aria-label={backName} title={backName} onClick={onBack}>
          {backName}
        </button>
        <h1 className="hmi-page-title">{tr("page0.title")}</h1>
      </header>
    );
  } else if (slot === false && railTitle !== null) {
    header = (
      <div className="settings-subnav">
        <button type="button" onClick={goHome}>
          {tr("btn.back")}
        </button>
        <span>{settingsPageLabel(page, language)}</span>
      </div>
    );
  }

  const context = {
    sessionToken,
    currentPermission,
    embeddedInSettings: embedded,
    goHome,
    pendingOutboxCount,
    onPendingOutboxCount: (count: number) => {
      setPendingCount(count);
      onPendingOutboxCount?.(count);
    },
  };
  let content;
  if (entry === undefined) {
    content = <GlobalPreferencesPage forceUnit={forceUnit} onForceUnit={setForceUnit} />;
  } else if (entry.render) {
    content = entry.render(context);
  } else {
    content = (
      <div className="qvx-page-placeholder" data-screen={entry.key}>
        <h2>{localized(entry.label, language)}</h2>
      </div>
    );
  }

  return (
    <section className="settings-panel" data-settings-page={page}>
      {navigation}
      <div className="settings-content" key={page} data-page-id={page === SETTINGS_HOME ? "System_Settings" : page}>
        {header}
        {content}
      </div>
    </section>
  );
}

function NavigationButton(props: { entry: SettingsPageEntry; current: boolean; language: LanguageCode; onOpen: () => void }) {
  const { entry, current, language, onOpen } = props;
  const Icon = entry.icon;
  return (
    <button
      type="button"
      data-settings-page={entry.key}
      title={localized(entry.description, language)}
      aria-current={current ? "page" : undefined}
      onClick={onOpen}
    >
      <Icon aria-hidden="true" size={18} />
      <span>{localized(entry.label, language)}</span>
    </button>
  );
}
