import type { PreviewStats } from '../../api/types';
import { Button } from '../../components/Button';
import { DialogFrame, DialogHeading } from '../../components/DialogFrame';
import { scaledEstimateBytes, type PreviewEstimate } from '../../lib/estimate';
import { formatBytes, formatCount, plural } from '../../lib/format';
import { PreviewChips } from './PreviewChips';

export interface ChipProps {
  dim: string;
  quality: string;
  onDim: (v: string) => void;
  onQuality: (v: string) => void;
}

export function CatalogFolderDialog({ root, label, chips, estimate, estimating, stats, busy, onClose, onStart }: {
  root: string;
  label: string;
  chips: ChipProps;
  estimate: PreviewEstimate | null;
  estimating: boolean;
  stats: PreviewStats | null;
  busy: boolean;
  onClose: () => void;
  onStart: () => void;
}) {
  const bytes = scaledEstimateBytes(estimate, Number(chips.dim), Number(chips.quality));
  return (
    <DialogFrame zIndex={95} onBackdrop={onClose} label={`Catalog “${label}”`}>
      <DialogHeading onClose={onClose}>Catalog “{label}”</DialogHeading>
      <div className="break-all text-xs text-text-muted">{root}</div>
      <p className="mt-3 text-sm text-text-secondary">HD previews will be generated at the settings below. Adjust them now — changing later means regenerating.</p>
      <PreviewChips {...chips} />
      <div className="tesk-card mt-4 text-sm text-text-secondary" data-estimate>
        {estimating ? (
          'Estimating disk space… (samples ~24 photos)'
        ) : estimate ? (
          <>≈ <b className="text-text-primary">{formatBytes(bytes)}</b> of previews for {formatCount(estimate.groups)} photos at {chips.dim}px q{chips.quality}</>
        ) : (
          'Disk-space estimate unavailable for this folder.'
        )}
        {stats && stats.total > 0 && (
          <div className="mt-1 text-xs text-text-muted">{formatCount(stats.matching)} of {formatCount(stats.total)} previews already in the catalog match these settings.</div>
        )}
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" onClick={onClose}>Cancel</Button>
        <Button disabled={busy} onClick={onStart}>Start Cataloging</Button>
      </div>
    </DialogFrame>
  );
}

export function PreviewQualityDialog({ chips, estimate, estimating, stats, busy, skipCurrent, onSkipCurrent, onChooseFolder, onRegenerate, onClose }: {
  chips: ChipProps;
  estimate: PreviewEstimate | null;
  estimating: boolean;
  stats: PreviewStats | null;
  busy: boolean;
  skipCurrent: boolean;
  onSkipCurrent: (v: boolean) => void;
  onChooseFolder: () => void;
  onRegenerate: () => void;
  onClose: () => void;
}) {
  const bytes = scaledEstimateBytes(estimate, Number(chips.dim), Number(chips.quality));
  return (
    <DialogFrame zIndex={95} onBackdrop={onClose} label="Preview Size & Quality">
      <DialogHeading onClose={onClose}>Preview Size &amp; Quality</DialogHeading>
      <p className="text-sm text-text-secondary">Applies to previews generated from now on. Thumbnails stay at 512px.</p>
      <PreviewChips {...chips} />
      <div className="tesk-card mt-4">
        <div className="tesk-label">Estimate storage for a drive</div>
        <p className="text-sm text-text-secondary">Samples ~24 photos from the folder at real settings and extrapolates. Changing the chips above rescales the estimate. Nothing is cataloged or modified.</p>
        <div className="mt-3 flex flex-wrap items-center gap-3">
          <Button disabled={estimating} onClick={onChooseFolder}>{estimating ? 'Sampling…' : 'Choose Folder…'}</Button>
          {estimate && (
            <span className="text-sm text-text-secondary" data-estimate>
              ≈ {formatBytes(bytes)} for {formatCount(estimate.groups)} photos at {chips.dim}px q{chips.quality}
              <span className="text-text-muted"> · sampled {estimate.sampled}</span>
            </span>
          )}
        </div>
      </div>
      <div className="tesk-card mt-4">
        <div className="tesk-label">Regenerate existing previews</div>
        <p className="text-sm text-text-secondary">Rebuilds every preview at the settings above. Reads each source photo again. Drives that aren't connected are skipped. Runs in the background with Cancel in the tasks tray; sources are never modified.</p>
        {stats && (
          <p className="mt-2 text-sm text-text-secondary">{formatCount(stats.matching)} of {formatCount(stats.total)} existing previews already match {chips.dim}px q{chips.quality}.</p>
        )}
        <label className="mt-2 flex items-center gap-2 text-sm text-text-secondary">
          <input type="checkbox" checked={skipCurrent} onChange={(e) => onSkipCurrent(e.target.checked)} />
          Skip previews already at these settings
        </label>
        <Button className="mt-3" disabled={busy} onClick={onRegenerate}>Regenerate Previews</Button>
      </div>
    </DialogFrame>
  );
}

export type PendingRemoval =
  | { kind: 'volume'; id: number; label: string }
  | { kind: 'folder'; volumeId: number; folder: string; label: string };

export function CatalogRemoveConfirm({ pending, removing, onCancel, onConfirm }: {
  pending: PendingRemoval;
  removing: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const volume = pending.kind === 'volume';
  const heading = volume ? `Forget drive “${pending.label}”?` : `Remove “${pending.label}” from the catalog?`;
  const body = volume
    ? 'Photos whose only copy is on this drive leave the catalog (photos also cataloged on another drive stay). Files on the drive itself are never touched, and re-cataloging brings everything back.'
    : "This folder's photos leave the catalog and their cached previews are deleted (photos also cataloged elsewhere stay). The files in the folder itself are never touched, and re-cataloging brings them back.";
  return (
    <DialogFrame zIndex={96} onBackdrop={() => !removing && onCancel()} label={heading}>
      <h2 className="mb-3 text-lg font-semibold">{heading}</h2>
      <p className="text-sm text-text-secondary">{body} Paired phones update on their next sync.</p>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" disabled={removing} onClick={onCancel}>Cancel</Button>
        <Button variant="danger" disabled={removing} onClick={onConfirm}>
          {removing ? 'Removing…' : volume ? 'Forget Drive' : 'Remove Folder'}
        </Button>
      </div>
    </DialogFrame>
  );
}

export function forgetToast(volumeLabel: string, removed: number): string {
  return `Forgot “${volumeLabel}” — ${formatCount(removed)} photo${plural(removed)} left the catalog. Files on the drive are untouched.`;
}

export function removeFolderToast(label: string, removed: number): string {
  return `Removed “${label}” — ${formatCount(removed)} photo${plural(removed)} left the catalog. Files on the drive are untouched.`;
}
