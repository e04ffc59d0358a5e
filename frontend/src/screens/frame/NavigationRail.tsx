import { useRef, type KeyboardEvent } from "react";
import { translate, type LanguageCode } from "../../i18n";
import type { FrameAction, FrameState } from "./frameState";
import {
  arrowTarget,
  isPageAllowed,
  pageLabel,
  PAGES,
  RAIL_GROUPS,
  visibleTabs,
  type FrameRights,
  type PageId,
} from "./pages";
import { RailIcon } from "./RailIcons";

export interface NavigationRailProps {
  frame: FrameState;
  rights: FrameRights;
  language: LanguageCode;
  dispatch: (action: FrameAction) => void;
  onSignOut: () => void;
}

export function tabId(page: PageId): string {
  return `kestrane-tab-${page}`;
}

// The navigation rail: the brand, the work-mode tabs by group, and the footer with user management and sign-out.
export function NavigationRail({ frame, rights, language, dispatch, onSignOut }: NavigationRailProps) {
  const tr = (key: string) => translate(key, language);
  const navRef = useRef<HTMLElement>(null);
  const tabs = visibleTabs(frame.groupUnfolded, rights);
  const focusTab = tabs.includes(frame.currentPage) ? frame.currentPage : tabs[0];
  const railName = tr("frame.navigationName");

  function onTabKey(event: KeyboardEvent<HTMLButtonElement>, page: PageId) {
    const next = arrowTarget(tabs, page, event.key);
    if (!next) return;
    event.preventDefault();
    dispatch({ type: "arrowMove", page: next });
    navRef.current?.querySelector<HTMLButtonElement>(`#${tabId(next)}`)?.focus();
  }

  return (
    <aside
      id="qvx-navigation"
      className={`qvx-sidebar qvx-sidebar--html-shell${frame.railFolded ? " qvx-sidebar--collapsed" : ""}`}
      aria-label={railName}
    >
      <div className="qvx-brand">{tr("menu.title")}</div>
      <nav className="qvx-nav-section" aria-label={tr("page6.workModeLabel")} ref={navRef}>
        {RAIL_GROUPS.map((group) => {
          const unfolded = !group.foldable || frame.groupUnfolded[group.key];
          const heading = tr(group.headingKey);
          const headingId = `kestrane-nav-group-${group.key}`;
          return (
            <div key={group.key} className={`qvx-nav-group${unfolded ? " qvx-nav-group--expanded" : ""}`}>
              {group.foldable ? (
                <button
                  type="button"
                  id={headingId}
                  className="qvx-nav-category qvx-nav-category-button"
                  aria-expanded={unfolded}
                  onClick={() => dispatch({ type: "toggleGroup", group: group.key })}
                >
                  <span>{heading}</span>
                  <span className="qvx-nav-chevron" aria-hidden="true">
                    ›
                  </span>
                </button>
              ) : (
                <h2 id={headingId} className="qvx-nav-category">
                  {heading}
                </h2>
              )}
              {/* The tabs of a group form a tablist of their own, holding nothing but tabs; the arrow keys still
                  move across every visible tab of the rail. */}
              {unfolded ? (
                <div className="qvx-nav-tabs" role="tablist" aria-labelledby={headingId}>
                  {group.pages.map((page) => {
                    const allowed = isPageAllowed(page, rights);
                    const selected = page === frame.currentPage;
                    return (
                      <button
                        key={page}
                        type="button"
                        id={tabId(page)}
                        className="qvx-nav-button"
                        data-page-id={page}
                        role="tab"
                        aria-controls="kestrane-panel"
                        aria-selected={selected}
                        tabIndex={page === focusTab ? 0 : -1}
                        disabled={!allowed}
                        onClick={() => dispatch({ type: "navigate", page, remember: true, rights })}
                        onKeyDown={(event) => onTabKey(event, page)}
                      >
                        <RailIcon name={PAGES[page].icon ?? "user"} />
                        <span className="qvx-nav-labels qvx-nav-text">{pageLabel(page, tr)}</span>
                      </button>
                    );
                  })}
                </div>
              ) : null}
            </div>
          );
        })}
      </nav>
      <div className="qvx-sidebar-footer">
        {rights.viewUsers ? (
          <button
            type="button"
            className="qvx-footer-action"
            onClick={() => dispatch({ type: "navigate", page: "Users_Management", remember: true, rights })}
          >
            <RailIcon name="user" />
            <span>{tr("menu.userMgmt")}</span>
          </button>
        ) : null}
        <button type="button" className="qvx-footer-action" data-action="sign-out" onClick={onSignOut}>
          <RailIcon name="logout" />
          <span>{tr("menu.logout")}</span>
        </button>
      </div>
    </aside>
  );
}
