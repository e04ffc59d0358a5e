// The work page of each measurement mode, shown by the frame in the page's "work" state. A mode without an entry
// still shows its placeholder. Each page's code is loaded when the page first shows it.

import type { ComponentType } from "react";
import type { PageId } from "../frame/pages";
import { lazyScreen } from "../frame/lazyScreen";
import type { WorkDashboardProps } from "./useWorkPage";

export const WORK_DASHBOARDS: Partial<Record<PageId, ComponentType<WorkDashboardProps>>> = {
  Torque_wrench: lazyScreen(() => import("./StaticTorqueDashboard").then((m) => m.StaticTorqueDashboard)),
  Dynamic_Torque: lazyScreen(() => import("./DynamicTorqueDashboard").then((m) => m.DynamicTorqueDashboard)),
  Torque_Angle: lazyScreen(() => import("./TorqueAngleDashboard").then((m) => m.TorqueAngleDashboard)),
  Torque_Inspection: lazyScreen(() => import("./TorqueTestDashboard").then((m) => m.TorqueTestDashboard)),
};
