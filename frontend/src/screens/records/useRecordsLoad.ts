import { useEffect, useRef, useState } from "react";
import {
  EMPTY_LISTS,
  ZERO_COUNTS,
  createLoadController,
  loadRecords,
  type LoadController,
  type LoadedData,
  type RecordFilters,
} from "./recordsPageModel";

export interface RecordsLoad {
  data: LoadedData;
  loading: boolean;
  queryFailed: boolean;
  // Drops the remembered text filters, so the next query asks for every row again.
  forgetTextFilters: () => void;
}

// The records of the page's filters: one query per change of the filters, the reload counter or the session, none
// while the dates are out of order (which clears the loading and failure marks).
export function useRecordsLoad(
  sessionToken: string,
  filters: RecordFilters,
  validDates: boolean,
  reload: number,
): RecordsLoad {
  const [data, setData] = useState<LoadedData>({ lists: EMPTY_LISTS, filtered: ZERO_COUNTS, raw: ZERO_COUNTS });
  const [loading, setLoading] = useState(true);
  const [queryFailed, setQueryFailed] = useState(false);
  const controller = useRef<LoadController | null>(null);
  const tokenRef = useRef(sessionToken);
  tokenRef.current = sessionToken;

  useEffect(() => {
    const created = createLoadController(
      (wanted) => loadRecords(tokenRef.current, wanted),
      {
        start: () => setLoading(true),
        done: (loaded) => {
          setData(loaded);
          setQueryFailed(false);
          setLoading(false);
        },
        failed: (error) => {
          console.error("records query failed", error);
          setQueryFailed(true);
          setLoading(false);
        },
      },
    );
    controller.current = created;
    return () => {
      created.dispose();
      controller.current = null;
    };
  }, []);

  useEffect(() => {
    if (!validDates) {
      setLoading(false);
      setQueryFailed(false);
      return;
    }
    controller.current?.request(filters);
  }, [filters, validDates, reload, sessionToken]);

  return { data, loading, queryFailed, forgetTextFilters: () => controller.current?.forgetTextFilters() };
}
