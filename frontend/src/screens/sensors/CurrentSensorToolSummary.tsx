// The sensor in use on a page: the one with `sensorId`, else the first of the list.

import type { WorkScope } from "../../shell/commandClient";
import { useBatteryHysteresis } from "./batteryHysteresis";
import { sensor_display_model, sensor_display_serial, type Sensor } from "./sensorSerial";
import { SensorToolSummary } from "./SensorToolSummary";
import { useSensorList } from "./useSensorList";

export interface CurrentSensorToolSummaryProps {
  sessionToken: string;
  sensorId?: string;
  // The live level; without one the summary shows the stored level.
  batteryPercent?: number | null;
  ariaLabel?: string;
  variant?: "full" | "header" | "selection";
  workScope?: WorkScope;
}

export function shownSensor(sensors: readonly Sensor[], sensorId: string | undefined): Sensor | null {
  if (sensorId !== undefined) return sensors.find((sensor) => sensor.id === sensorId) ?? null;
  return sensors[0] ?? null;
}

export function CurrentSensorToolSummary(props: CurrentSensorToolSummaryProps) {
  const { sessionToken, sensorId, batteryPercent, ariaLabel, variant = "full", workScope } = props;
  const sensors = useSensorList({ sessionToken, workScope });
  const steadyBattery = useBatteryHysteresis(batteryPercent);
  if (variant === "selection") {
    const sensor = sensorId === undefined ? null : shownSensor(sensors, sensorId);
    const text = sensor ? `${sensor_display_model(sensor.model, sensor.tool_type)} / ${sensor_display_serial(sensor.serial)}` : "--";
    return <strong className="sensor-tool-summary-selection">{text}</strong>;
  }
  const battery = batteryPercent === null || batteryPercent === undefined ? undefined : steadyBattery;
  return (
    <SensorToolSummary
      sensor={shownSensor(sensors, sensorId)}
      batteryPercent={battery}
      ariaLabel={ariaLabel}
      variant={variant}
    />
  );
}
