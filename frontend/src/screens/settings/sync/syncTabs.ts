// The keys of the sync page's tab bar: the arrows switch to the other tab, Home and End pick the first and the last.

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
