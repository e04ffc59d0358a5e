// The select of paired sensors on the profile forms, with the chosen sensor's summary below it.

import { useId } from "react";
import { translate, useLanguage, type LanguageCode } from "../../i18n";
import { sensor_display_model, sensor_display_serial, type Sensor } from "./sensorSerial";
import { sensorCapacityText, SensorToolSummary, type SummaryVariant } from "./SensorToolSummary";
import { useSensorList } from "./useSensorList";

export interface SensorProfileFieldProps {
  sessionToken: string;
  // The chosen id, "" when none is chosen.
  sensorId: string;
  onSensorIdChange: (sensorId: string) => void;
  onSensorsChange?: (sensors: Sensor[]) => void;
  label?: string;
  onLoadError?: (message: string) => void;
  summaryAriaLabel?: string;
  summaryVariant?: SummaryVariant;
  showSummary?: boolean;
  disabled?: boolean;
}

// "RQLA / 200 Nm / 169552957"
export function sensorOptionText(sensor: Sensor, language: LanguageCode): string {
  const capacity = sensorCapacityText(sensor.ability, language);
  const specification = capacity === null ? translate("workSettings.sensorSpecUnset", language) : `${capacity} Nm`;
  return `${sensor_display_model(sensor.model, sensor.tool_type)} / ${specification} / ${sensor_display_serial(sensor.serial)}`;
}

export function SensorProfileField(props: SensorProfileFieldProps) {
  const { sessionToken, sensorId, onSensorIdChange, onSensorsChange, onLoadError } = props;
  const { summaryVariant = "full", showSummary = true, disabled = false } = props;
  const [language] = useLanguage();
  const selectId = useId();
  const sensors = useSensorList({
    sessionToken,
    onLoaded: onSensorsChange,
    onFailure: () => onLoadError?.(translate("workSettings.loadPairedSensorsFailed", language)),
  });
  const label = props.label ?? translate("cpk.rqlDevice", language);
  const summaryLabel = props.summaryAriaLabel ?? translate("workSettings.torqueSensorInformation", language);
  const selected = sensors.find((sensor) => sensor.id === sensorId) ?? null;
  return (
    <div className="field sensor-profile-field">
      <label htmlFor={selectId}>{label}</label>
      <select
        id={selectId}
        value={sensorId}
        title={selected ? sensorOptionText(selected, language) : undefined}
        disabled={disabled}
        onChange={(event) => onSensorIdChange(event.target.value)}
      >
        <option value="">{translate("workSettings.selectPairedTorqueSensor", language)}</option>
        {sensors.map((sensor) => (
          <option key={sensor.id} value={sensor.id}>
            {sensorOptionText(sensor, language)}
          </option>
        ))}
      </select>
      {showSummary && (
        <div className="field-note">
          <SensorToolSummary sensor={selected} ariaLabel={summaryLabel} variant={summaryVariant} />
        </div>
      )}
    </div>
  );
}
