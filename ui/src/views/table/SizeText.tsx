import type { SizeParts } from "./rowText";

// A size text with each figure isolated (bdi), so a figure and its unit stay together in either
// writing direction.
export function SizeText({ parts }: { parts: SizeParts }) {
  if ("figure" in parts) return <bdi>{parts.figure}</bdi>;
  return (
    <>
      <bdi>{parts.first}</bdi>
      {parts.between}
      <bdi>{parts.second}</bdi>
    </>
  );
}
