// The settings page of each measurement mode's work page and the records filter of that mode, for the frame. Each
// form is loaded when its page first shows it.

import type { ComponentType } from "react";
import type { PageId, RecordsFilter } from "../frame/pages";
import { lazyScreen } from "../frame/lazyScreen";
import type { ProfileFormProps } from "./useProfileSettings";

export const PROFILE_SETTINGS_PAGES: Partial<
  Record<PageId, { Form: ComponentType<ProfileFormProps>; recordsFilter: RecordsFilter }>
> = {
  Torque_wrench: { Form: lazyScreen(() => import("./staticTorqueForm").then((m) => m.StaticTorqueProfileForm)), recordsFilter: "torque_wrench" },
  Torque_Angle: { Form: lazyScreen(() => import("./torqueAngleForm").then((m) => m.TorqueAngleProfileForm)), recordsFilter: "torque_angle" },
  Torque_Inspection: { Form: lazyScreen(() => import("./torqueTestForm").then((m) => m.TorqueTestProfileForm)), recordsFilter: "torque_inspection" },
  Dynamic_Torque: { Form: lazyScreen(() => import("./dynamicTorqueForm").then((m) => m.DynamicTorqueProfileForm)), recordsFilter: "power_tool" },
};
