// The band of work settings above a work page's live view: the identity row, then the batch progress and the
// page's further settings when given.

import type { ReactNode } from "react";

export interface WorkSettingsBandProps {
  identity: ReactNode;
  batchProgress?: ReactNode;
  children?: ReactNode;
  ariaLabel?: string;
}

function given(node: ReactNode): boolean {
  return node !== undefined && node !== null && node !== false;
}

// The accessible name goes to the band itself when it holds only the identity row, else to the content section,
// or to the progress section when there is no content.
export function WorkSettingsBand({ identity, batchProgress, children, ariaLabel }: WorkSettingsBandProps) {
  const hasProgress = given(batchProgress);
  const hasContent = given(children);
  const bandNamed = !hasProgress && !hasContent;
  return (
    <div
      className="work-settings-band"
      role={bandNamed ? "region" : undefined}
      aria-label={bandNamed ? ariaLabel : undefined}
    >
      <div className="hmi-work-parameters work-settings-row work-settings-identity">{identity}</div>
      {hasProgress && (
        <section
          className="hmi-work-parameters work-settings-row work-settings-progress"
          aria-label={hasContent ? undefined : ariaLabel}
        >
          {batchProgress}
        </section>
      )}
      {hasContent && (
        <section className="hmi-work-parameters work-settings-row" aria-label={ariaLabel}>
          {children}
        </section>
      )}
    </div>
  );
}
