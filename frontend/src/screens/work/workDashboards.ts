// The work page of each measurement mode, shown by the frame in the page's "work" state. A mode without an entry
// still shows its placeholder.

import type { ComponentType } from "react";
import type { PageId } from "../frame/pages";
import { StaticTorqueDashboard } from "./StaticTorqueDashboard";
import type { WorkDashboardProps } from "./useWorkPage";

export const WORK_DASHBOARDS: Partial<Record<PageId, ComponentType<WorkDashboardProps>>> = {
  Torque_wrench: StaticTorqueDashboard,
};
