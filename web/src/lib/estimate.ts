// Page-side preview storage estimate: the backend samples once, chip changes rescale it.

export interface PreviewEstimate {
  files_seen?: number;
  groups: number;
  sampled: number;
  avg_preview_bytes: number;
  avg_thumb_bytes: number;
  est_total_bytes?: number;
  preview_dim: number;
  preview_quality: number;
}

function qualityWeight(q: number): number {
  if (q === 75) return 0.85;
  if (q === 85) return 1.3;
  return 1;
}

export function scaledEstimateBytes(est: PreviewEstimate | null, dim: number, quality: number): number {
  if (!est) return 0;
  const size = (dim / est.preview_dim) ** 2;
  const q = qualityWeight(quality) / qualityWeight(est.preview_quality);
  const perPhoto = est.avg_preview_bytes * size * q + est.avg_thumb_bytes;
  return Math.round(perPhoto * est.groups);
}
