import { useState } from "react";
import { listRecordChartSamples } from "../../shell/commands";
import type { ChartSample, DetailRecord } from "./recordDetail";
import type { SampleCacheEntry } from "./RecordDetailView";

export interface RecordSamples {
  // By record key, kept for the page's life.
  cache: Readonly<Record<string, SampleCacheEntry>>;
  load: (record: DetailRecord) => void;
}

// The stored chart samples of the records opened on the page; a failed load keeps the samples it had.
export function useRecordSamples(sessionToken: string): RecordSamples {
  const [cache, setCache] = useState<Record<string, SampleCacheEntry>>({});
  const load = (record: DetailRecord) => {
    const chart = record.chart;
    if (!chart) return;
    setCache((current) => ({ ...current, [record.key]: { loading: true, samples: current[record.key]?.samples } }));
    listRecordChartSamples<ChartSample[]>(sessionToken, chart.recordKind, chart.recordId).then(
      (samples) =>
        setCache((current) => ({
          ...current,
          [record.key]: { loading: false, samples: Array.isArray(samples) ? samples : [] },
        })),
      (error: unknown) => {
        console.error("chart samples failed", error);
        setCache((current) => ({
          ...current,
          [record.key]: { loading: false, errorKey: "records.chartLoadFailed", samples: current[record.key]?.samples },
        }));
      },
    );
  };
  return { cache, load };
}
