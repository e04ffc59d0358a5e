// One result reading (torque or angle) with its out-of-range marker and its range meter.

import { translate, useLanguage } from "../../i18n";
import {
  outOfRangeMarker,
  rangeMeter,
  readingUnit,
  shownReadingValue,
  withUnit,
  type Reading,
} from "./workResultModel";

const LONG_NUMBER_LENGTH = 7;

function percent(value: number): string {
  return `${value}%`;
}

export interface WorkResultRangeProps {
  reading: Reading;
  angle: boolean;
  // The value as the reading shows it (marker included), for the meter's value text.
  shownValue: string;
}

export function WorkResultRange({ reading, angle, shownValue }: WorkResultRangeProps) {
  const [language] = useLanguage();
  const meter = rangeMeter(reading, angle, language);
  if (!meter) return null;
  const meterProps = meter.pointer
    ? {
        role: "meter",
        "aria-label": reading.label,
        "aria-valuemin": meter.minimum,
        "aria-valuemax": meter.maximum,
        "aria-valuenow": meter.pointer.value,
        "aria-valuetext": withUnit(shownValue, readingUnit(reading, angle), angle),
      }
    : {};
  return (
    <div className="work-result-range">
      <div className="work-range-track" dir="ltr" {...meterProps}>
        {meter.zones.map((zone) => (
          <span
            key={zone.zone}
            className="work-range-band"
            data-zone={zone.zone}
            style={{ left: percent(zone.fromPercent), width: percent(zone.toPercent - zone.fromPercent) }}
          />
        ))}
        {meter.marks.map((mark) => (
          <span
            key={mark.limit}
            className="work-range-mark"
            data-limit={mark.limit}
            style={{ left: percent(mark.percent) }}
          />
        ))}
        {meter.pointer && (
          <span className="work-range-pointer" data-range-pointer="" style={{ left: percent(meter.pointer.percent) }} />
        )}
      </div>
      <dl className="work-range-legend">
        {meter.marks.map((mark) => (
          <div key={mark.limit} className="work-range-legend-item" data-limit={mark.limit}>
            <dt>{mark.caption}</dt>
            <dd>{mark.text}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

export function WorkResultReading({ reading, angle = false }: { reading: Reading; angle?: boolean }) {
  const [language] = useLanguage();
  const marker = outOfRangeMarker(reading, angle, language);
  const shown = shownReadingValue(reading, marker);
  const numberClass = `work-result-number${shown.length > LONG_NUMBER_LENGTH ? " work-result-number--long" : ""}`;
  return (
    <section
      className="work-result-reading"
      data-result-reading={angle ? "angle" : "torque"}
      aria-label={reading.ariaLabel ?? reading.label}
    >
      <span className="panel-label">
        {reading.label}
        {reading.reference && (
          <span className="work-result-reference">{translate("workResult.angleReference", language)}</span>
        )}
      </span>
      <div className="work-result-value-line" dir="ltr">
        <strong className={numberClass} title={marker?.title}>
          {shown}
        </strong>
        {angle ? (
          reading.value !== null && <sup className="work-result-degree">{readingUnit(reading, true)}</sup>
        ) : (
          <span className="work-result-unit">{reading.unit}</span>
        )}
      </div>
      {reading.range && <WorkResultRange reading={reading} angle={angle} shownValue={shown} />}
      {reading.detail !== undefined && reading.detail !== null && (
        <div className="work-result-reading-detail">{reading.detail}</div>
      )}
    </section>
  );
}
