import type { CatalogSyncStatus, PairingQr } from '../../api/types';
import { invoke } from '../../bridge';
import { Button } from '../../components/Button';
import { DialogFrame, DialogHeading } from '../../components/DialogFrame';
import { errorText } from '../../lib/format';
import { useToast } from '../../services/ToastProvider';

export interface PairingState {
  status: CatalogSyncStatus | null;
  qr: PairingQr | null;
}

/** The opening calls of the dialog: both answers, or neither. */
export async function loadPairing(): Promise<PairingState> {
  const [status, qr] = await Promise.all([
    invoke<CatalogSyncStatus>('catalog_sync_status'),
    invoke<PairingQr>('catalog_sync_qr'),
  ]);
  return { status, qr };
}

export function PairPhoneDialog({ state, setState, onClose }: {
  state: PairingState;
  setState: (update: (s: PairingState) => PairingState) => void;
  onClose: () => void;
}) {
  const { showToast } = useToast();
  const { status, qr } = state;
  const running = status?.running === true;

  const toggle = async () => {
    if (!status) return;
    try {
      const next = await invoke<CatalogSyncStatus>(status.running ? 'catalog_sync_stop' : 'catalog_sync_start');
      setState((s) => ({ ...s, status: next }));
    } catch (err) {
      showToast(errorText(err), 'error');
    }
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(qr?.payload ?? '');
      showToast('Pairing payload copied', 'success');
    } catch {
      showToast('Copy failed', 'error');
    }
  };

  const regenerate = async () => {
    try {
      const nextQr = await invoke<PairingQr>('catalog_sync_regenerate');
      setState((s) => ({ ...s, qr: nextQr }));
      const nextStatus = await invoke<CatalogSyncStatus>('catalog_sync_status');
      setState((s) => ({ ...s, status: nextStatus }));
      showToast('New pairing token — previously paired phones must re-scan.', 'info');
    } catch (err) {
      showToast(errorText(err), 'error');
    }
  };

  return (
    <DialogFrame zIndex={95} onBackdrop={onClose} label="Pair a Phone">
      <DialogHeading onClose={onClose}>Pair a Phone</DialogHeading>
      <p className="text-sm text-text-secondary">Your phone syncs this catalog directly over your wifi — nothing touches the cloud.</p>
      <div className="tesk-card mt-4 flex items-center justify-between gap-3">
        <div>
          <div className="text-sm font-semibold text-text-primary" data-sync-state>
            Sync server{' '}
            {running ? <span className="text-emerald-500">· on</span> : <span className="font-normal text-text-muted">· off</span>}
          </div>
          <div className="text-xs text-text-muted" data-sync-address>
            {status ? `${status.host_ip}:${status.port} · ${status.device_name}` : '…'}
          </div>
        </div>
        <Button onClick={toggle} disabled={!status}>{running ? 'Turn Off' : 'Turn On'}</Button>
      </div>
      {running && qr && (
        <div className="mt-4 flex flex-col items-center gap-3 text-center">
          <div className="rounded-lg bg-white p-2" data-pairing-qr dangerouslySetInnerHTML={{ __html: qr.svg }} />
          <p className="text-sm text-text-secondary">Scan from the mobile catalog app while on the same wifi.</p>
          <div className="flex gap-4 text-sm">
            <button type="button" className="text-accent underline" onClick={copy}>Copy pairing info</button>
            <button type="button" className="text-accent underline" title="Invalidates the old token — every paired phone must re-scan" onClick={regenerate}>
              Regenerate pairing code
            </button>
          </div>
        </div>
      )}
    </DialogFrame>
  );
}
