import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

export interface ToprailPageHeaderProps {
  title: ReactNode;
  // The accessible name of the header (its title block in the top rail); none when absent.
  label?: string;
  // The accessible name of the page's actions group; the group is left out when neither it nor actions are given.
  actionsLabel?: string;
  actions?: ReactNode;
  // Shown before the title block (a work page's sensor summary).
  leading?: ReactNode;
}

// A page's header: its title block and actions group, placed into the frame's top-rail page slot, or in place as
// the page's own header when the page is shown outside the frame.
export function ToprailPageHeader({ title, label, actionsLabel, actions, leading }: ToprailPageHeaderProps) {
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  const [looked, setLooked] = useState(false);
  useEffect(() => {
    setSlot(document.getElementById("qvx-toprail-page-slot"));
    setLooked(true);
  }, []);
  if (!looked) return null;
  const fragment = (
    <>
      {leading}
      <div className="qvx-toprail-title" role={slot && label !== undefined ? "group" : undefined} aria-label={slot ? label : undefined}>
        <h1 className="hmi-page-title">{title}</h1>
      </div>
      {actionsLabel !== undefined || actions ? (
        <div className="qvx-toprail-actions" role="group" aria-label={actionsLabel}>
          {actions}
        </div>
      ) : null}
    </>
  );
  return slot ? createPortal(fragment, slot) : <header className="hmi-screen-title" aria-label={label}>{fragment}</header>;
}
