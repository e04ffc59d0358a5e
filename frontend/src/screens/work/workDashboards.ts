// The work page of each measurement mode, shown by the frame in the page's "work" state. A mode without an entry
// still shows its placeholder.

import type { ComponentType } from "react";
import type { PageId } from "../frame/pages";
import { DynamicTorqueDashboard } from "./DynamicTorqueDashboard";
import { StaticTorqueDashboard } from "./StaticTorqueDashboard";
import { TorqueAngleDashboard } from "./TorqueAngleDashboard";
import { TorqueTestDashboard } from "./TorqueTestDashboard";
import type { WorkDashboardProps } from "./useWorkPage";

export const WORK_DASHBOARDS: Partial<Record<PageId, ComponentType<WorkDashboardProps>>> = {
  Torque_wrench: StaticTorqueDashboard,
  Dynamic_Torque: DynamicTorqueDashboard,
  Torque_Angle: TorqueAngleDashboard,
  Torque_Inspection: TorqueTestDashboard,
};
