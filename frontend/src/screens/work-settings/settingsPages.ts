// The settings page of each measurement mode's work page and the records filter of that mode, for the frame.

import type { ComponentType } from "react";
import type { PageId, RecordsFilter } from "../frame/pages";
import { DynamicTorqueProfileForm } from "./DynamicTorqueProfileForm";
import { StaticTorqueProfileForm } from "./StaticTorqueProfileForm";
import { TorqueAngleProfileForm } from "./TorqueAngleProfileForm";
import { TorqueTestProfileForm } from "./TorqueTestProfileForm";
import type { ProfileFormProps } from "./useProfileSettings";

export const PROFILE_SETTINGS_PAGES: Partial<
  Record<PageId, { Form: ComponentType<ProfileFormProps>; recordsFilter: RecordsFilter }>
> = {
  Torque_wrench: { Form: StaticTorqueProfileForm, recordsFilter: "torque_wrench" },
  Torque_Angle: { Form: TorqueAngleProfileForm, recordsFilter: "torque_angle" },
  Torque_Inspection: { Form: TorqueTestProfileForm, recordsFilter: "torque_inspection" },
  Dynamic_Torque: { Form: DynamicTorqueProfileForm, recordsFilter: "power_tool" },
};
