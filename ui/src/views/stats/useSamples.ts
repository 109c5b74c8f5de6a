import { useEffect, useState } from "react";
import { useLatest } from "../useLatest";

// A fixed-length history of a value, sampled once a second from the moment the block is built.
export function useSamples(length: number, current: number): number[] {
  const [samples, setSamples] = useState<number[]>(() => new Array<number>(length).fill(0));
  const latest = useLatest(current);
  useEffect(() => {
    const timer = setInterval(() => setSamples((s) => [...s.slice(1), latest.current]), 1000);
    return () => clearInterval(timer);
  }, [latest]);
  return samples;
}
