// The tab bar of the sync page: which tab is chosen, whether the database sync tab has been opened yet (it is
// created on its first selection and then kept), and the keys: the arrows switch to the other tab, Home and End
// pick the first and the last.

import { useCallback, useState } from "react";

export type SyncTab = 0 | 1;

export function nextTabForKey(key: string, selected: SyncTab): SyncTab | null {
  switch (key) {
    case "ArrowLeft":
    case "ArrowRight":
      return selected === 0 ? 1 : 0;
    case "Home":
      return 0;
    case "End":
      return 1;
    default:
      return null;
  }
}

export interface SyncTabsState {
  selected: SyncTab;
  databaseOpened: boolean;
  select(tab: SyncTab): void;
  // Handles a key of the bar; the tab it chose, for the focus, or null when the key is not the bar's.
  key(key: string): SyncTab | null;
}

export function useSyncTabs(): SyncTabsState {
  const [selected, setSelected] = useState<SyncTab>(0);
  const [databaseOpened, setDatabaseOpened] = useState(false);
  const select = useCallback((tab: SyncTab) => {
    setSelected(tab);
    if (tab === 1) setDatabaseOpened(true);
  }, []);
  const key = (pressed: string) => {
    const next = nextTabForKey(pressed, selected);
    if (next !== null) select(next);
    return next;
  };
  return { selected, databaseOpened, select, key };
}
