// The sensor summary in the top rail of a work page: the profile's sensor of the mode (else the first paired one)
// with the live battery level.

import { CurrentSensorToolSummary } from "../sensors/CurrentSensorToolSummary";
import type { WorkPage } from "./useWorkPage";
import type { WorkPageMode } from "./workPageModel";

export function WorkSensorSummary(props: { page: WorkPage; mode: WorkPageMode; batteryPercent: number | null }) {
  const { page, mode, batteryPercent } = props;
  const sensorId = page.profile?.sensor_id;
  return (
    <CurrentSensorToolSummary
      sessionToken={page.sessionToken}
      sensorId={typeof sensorId === "string" ? sensorId : undefined}
      batteryPercent={batteryPercent}
      variant="header"
      workScope={{ mode }}
    />
  );
}
