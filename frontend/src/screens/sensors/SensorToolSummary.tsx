// The summary card of a sensor: model, specification, serial and, when asked, battery.

import { translate, useLanguage, type LanguageCode } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import { sensor_display_model, sensor_display_serial, type Sensor } from "./sensorSerial";

// The capacity in the language's number form, whole or with two decimals; null when it is no capacity.
export function sensorCapacityText(ability: unknown, language: LanguageCode): string | null {
  if (typeof ability !== "number" || !Number.isFinite(ability) || ability <= 0) return null;
  const decimals = Number.isInteger(ability) ? 0 : 2;
  return formatNumber(ability, language, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

// "200 Nm", "12.50 Nm"; "--" without a sensor or a capacity.
export function sensorSpecificationText(sensor: Sensor | null | undefined, language: LanguageCode): string {
  const capacity = sensor ? sensorCapacityText(sensor.ability, language) : null;
  return capacity === null ? "--" : `${capacity} Nm`;
}

export type SummaryVariant = "full" | "header";

export interface SensorToolSummaryProps {
  sensor: Sensor | null;
  // A given value (null included) stands in for the sensor's stored level.
  batteryPercent?: number | null;
  ariaLabel?: string;
  variant?: SummaryVariant;
  showBattery?: boolean;
}

const VARIANT_CLASSES: Readonly<Record<SummaryVariant, string>> = {
  full: "sensor-tool-summary sensor-tool-summary-full",
  header: "hmi-work-header-summary sensor-tool-summary-header",
};

export function SensorToolSummary(props: SensorToolSummaryProps) {
  const { sensor, variant = "full", showBattery = true } = props;
  const [language] = useLanguage();
  const ariaLabel = props.ariaLabel ?? translate("sensors.summaryLabel", language);
  const battery = "batteryPercent" in props && props.batteryPercent !== undefined ? props.batteryPercent : sensor?.last_battery_percent;
  const items: Array<[key: string, value: string]> = [
    ["header.model", sensor ? sensor_display_model(sensor.model, sensor.tool_type) : "--"],
    ["header.spec", sensorSpecificationText(sensor, language)],
    ["header.serial", sensor ? sensor_display_serial(sensor.serial) : "--"],
  ];
  if (showBattery) {
    items.push(["header.battery", typeof battery === "number" && Number.isFinite(battery) ? `${battery}%` : "--"]);
  }
  return (
    <section className={VARIANT_CLASSES[variant]} aria-label={ariaLabel}>
      {items.map(([key, value]) => (
        <div key={key} className="sensor-tool-summary-item">
          <span>{translate(key, language)}</span>
          <strong>{value}</strong>
        </div>
      ))}
    </section>
  );
}
