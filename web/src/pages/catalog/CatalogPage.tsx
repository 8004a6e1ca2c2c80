import { useCallback, useEffect, useRef, useState } from 'react';
import type { CatalogFolderRow, CatalogStats, CatalogSubfolder, CatalogVolume, PreviewStats } from '../../api/types';
import { invoke, openDialog } from '../../bridge';
import { Button } from '../../components/Button';
import { InfoIcon } from '../../components/icons';
import type { PreviewEstimate } from '../../lib/estimate';
import { errorText, formatBytes, formatCount, lastPathComponent, plural } from '../../lib/format';
import { useMounted, usePoll, useWindowEvent } from '../../lib/hooks';
import { onlineSignature } from '../../lib/signature';
import { openHelp } from '../../product';
import { INGEST_DONE_EVENT, useCatalogIngest } from '../../services/CatalogIngestProvider';
import type { IngestProgress } from '../../services/catalogTaskRunner';
import { LAST_INGEST_ROOT_KEY, progressBarPercent, progressPhaseText, reindexRoot } from '../../lib/catalogPage';
import { useToast } from '../../services/ToastProvider';
import {
  CatalogFolderDialog,
  CatalogRemoveConfirm,
  PreviewQualityDialog,
  forgetToast,
  removeFolderToast,
  type PendingRemoval,
} from './CatalogDialogs';
import { FolderRow, folderKey, type FolderTree } from './FolderRow';
import { PairPhoneDialog, loadPairing, type PairingState } from './PairPhoneDialog';

function ProgressPanel({ progress, onCancel }: { progress: IngestProgress | null; onCancel: () => void }) {
  return (
    <div className="tesk-card" data-progress-panel>
      <div className="flex items-center gap-3 text-sm">
        <span className="min-w-0 truncate text-text-primary">{progressPhaseText(progress)}</span>
        {progress && progress.total > 0 && (
          <span className="text-text-muted">{formatCount(progress.done)} / {formatCount(progress.total)}</span>
        )}
        <button type="button" className="ml-auto text-xs text-accent underline"
          title="Stop at the next photo — everything cataloged so far is kept; re-running resumes" onClick={onCancel}>
          Cancel
        </button>
      </div>
      <div className="mt-2 h-1 w-full overflow-hidden rounded bg-surface-2">
        <div className="h-full bg-accent transition-all" style={{ width: `${progressBarPercent(progress)}%` }} />
      </div>
    </div>
  );
}

export function CatalogPage() {
  const { showToast } = useToast();
  const ingest = useCatalogIngest();
  const mounted = useMounted();

  const [volumes, setVolumes] = useState<CatalogVolume[]>([]);
  const [folders, setFolders] = useState<CatalogFolderRow[]>([]);
  const [stats, setStats] = useState<CatalogStats | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [subCache, setSubCache] = useState<Record<string, CatalogSubfolder[] | undefined>>({});
  const [dim, setDim] = useState('2048');
  const [quality, setQuality] = useState('80');
  const [estimate, setEstimate] = useState<PreviewEstimate | null>(null);
  const [estimating, setEstimating] = useState(false);
  const [previewStats, setPreviewStats] = useState<PreviewStats | null>(null);
  const [pending, setPending] = useState<PendingRemoval | null>(null);
  const [removing, setRemoving] = useState(false);
  const [folderDialog, setFolderDialog] = useState<{ root: string; label: string } | null>(null);
  const [qualityOpen, setQualityOpen] = useState(false);
  const [skipCurrent, setSkipCurrent] = useState(true);
  const [pairOpen, setPairOpen] = useState(false);
  const [pairing, setPairing] = useState<PairingState>({ status: null, qr: null });

  const lastSignature = useRef<string | null>(null);

  const refresh = useCallback(async () => {
    try {
      const [v, f, s] = await Promise.all([
        invoke<CatalogVolume[]>('catalog_volumes'),
        invoke<CatalogFolderRow[]>('catalog_folders'),
        invoke<CatalogStats>('catalog_stats'),
      ]);
      if (!mounted.current) return;
      setVolumes(v);
      setFolders(f);
      setStats(s);
    } catch (err) {
      console.warn('catalog refresh failed', err);
    }
  }, [mounted]);

  usePoll(() => {
    invoke<CatalogVolume[]>('catalog_volumes').then(
      (v) => {
        if (!mounted.current) return;
        setVolumes(v);
        const sig = onlineSignature(v);
        if (lastSignature.current !== null && lastSignature.current !== sig) void refresh();
        lastSignature.current = sig;
      },
      () => {},
    );
  }, 3000);

  useEffect(() => {
    void refresh();
  }, [refresh]);
  useWindowEvent(INGEST_DONE_EVENT, () => void refresh());

  const tree: FolderTree = {
    expanded,
    cache: subCache,
    toggle: (volumeId, path) => {
      const key = folderKey(volumeId, path);
      setExpanded((old) => {
        const next = new Set(old);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      });
      if (subCache[key] === undefined) {
        invoke<CatalogSubfolder[]>('catalog_subfolders', { volumeId, parent: path }).then(
          (rows) => mounted.current && setSubCache((c) => ({ ...c, [key]: rows })),
          () => {},
        );
      }
    },
  };

  const loadPreviewStats = () =>
    invoke<PreviewStats>('catalog_preview_stats').then(
      (s) => mounted.current && setPreviewStats(s),
      () => mounted.current && setPreviewStats(null),
    );

  // Counts the chips chosen on screen, so that a stored setting read before a choice was made
  // cannot undo it when its answer comes late.
  const chipChoices = useRef(0);
  const readPreviewSettings = async () => {
    const choicesBefore = chipChoices.current;
    try {
      const [d, q] = await Promise.all([
        invoke<string | null>('settings_get', { key: 'catalog_preview_dim' }),
        invoke<string | null>('settings_get', { key: 'catalog_preview_quality' }),
      ]);
      if (!mounted.current || chipChoices.current !== choicesBefore) return;
      if (d) setDim(d);
      if (q) setQuality(q);
    } catch {
      /* the chips stay */
    }
  };

  const runEstimate = async (root: string) => {
    setEstimating(true);
    try {
      const e = await invoke<PreviewEstimate>('catalog_estimate_previews', { root });
      if (mounted.current) setEstimate(e);
    } catch (err) {
      showToast(errorText(err), 'error');
    } finally {
      if (mounted.current) setEstimating(false);
    }
  };

  const saveChips = async (d: string, q: string) => {
    try {
      await invoke('settings_set', { key: 'catalog_preview_dim', value: d });
      await invoke('settings_set', { key: 'catalog_preview_quality', value: q });
    } catch (err) {
      showToast(errorText(err), 'error');
    }
    void loadPreviewStats();
  };

  const chips = {
    dim,
    quality,
    onDim: (v: string) => {
      chipChoices.current += 1;
      setDim(v);
      void saveChips(v, quality);
    },
    onQuality: (v: string) => {
      chipChoices.current += 1;
      setQuality(v);
      void saveChips(dim, v);
    },
  };

  const catalogFolder = async () => {
    let last: string | null = null;
    try {
      last = localStorage.getItem(LAST_INGEST_ROOT_KEY);
    } catch {
      /* no storage */
    }
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ title: 'Choose a folder or drive to catalog', directory: true, multiple: false, defaultPath: last ?? undefined });
    } catch (err) {
      showToast(errorText(err), 'error');
      return;
    }
    if (typeof picked !== 'string') return;
    try {
      localStorage.setItem(LAST_INGEST_ROOT_KEY, picked);
    } catch {
      /* no storage */
    }
    setFolderDialog({ root: picked, label: lastPathComponent(picked) });
    setEstimate(null);
    await readPreviewSettings();
    void loadPreviewStats();
    void runEstimate(picked);
  };

  const openQuality = () => {
    setQualityOpen(true);
    void loadPreviewStats();
    void readPreviewSettings();
  };

  const estimateFolder = async () => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ title: 'Choose a folder or drive to estimate', directory: true, multiple: false });
    } catch (err) {
      showToast(errorText(err), 'error');
      return;
    }
    if (typeof picked === 'string') void runEstimate(picked);
  };

  const openPairing = async () => {
    // Each opening reads afresh: the answers of an earlier opening may be stale, and the
    // dialog's toggle waits for the status read here.
    setPairing({ status: null, qr: null });
    setPairOpen(true);
    try {
      const next = await loadPairing();
      setPairing((s) => (s.status === null ? next : { ...s, qr: s.qr ?? next.qr }));
    } catch (err) {
      showToast(errorText(err), 'error');
    }
  };

  const reindex = (v: CatalogVolume, folder: string | null) => {
    if (!v.is_online || !v.mount_path) {
      showToast('Connect the drive first — it\'s offline.', 'error');
      return;
    }
    const root = reindexRoot(v.mount_path, folder);
    ingest.start({ root, label: folder ? folder : v.label });
  };

  const confirmRemoval = async () => {
    if (!pending) return;
    setRemoving(true);
    try {
      if (pending.kind === 'volume') {
        const r = await invoke<{ volume_label: string; assets_removed: number }>('catalog_forget_volume', { volumeId: pending.id });
        showToast(forgetToast(r.volume_label, r.assets_removed), 'success');
      } else {
        const r = await invoke<{ assets_removed: number }>('catalog_remove_folder', { volumeId: pending.volumeId, folder: pending.folder });
        showToast(removeFolderToast(pending.label, r.assets_removed), 'success');
      }
      if (mounted.current) setPending(null);
      void refresh();
    } catch (err) {
      showToast(errorText(err), 'error');
    } finally {
      if (mounted.current) setRemoving(false);
    }
  };

  const busy = ingest.isRunning;

  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-[64rem] flex-col gap-4 px-8 py-6">
        <header>
          <div className="flex flex-wrap items-center gap-3">
            <h1 className="text-2xl font-semibold text-text-primary">Catalog</h1>
            {stats && (
              <span className="text-sm text-text-muted" data-catalog-stats>
                {formatCount(stats.asset_count)} photos · {stats.volume_count} volume{plural(stats.volume_count)} · {formatBytes(stats.derivative_bytes)} of previews
              </span>
            )}
            <div className="ml-auto flex flex-wrap items-center gap-2">
              <Button variant="secondary" title="How Catalog works — open the guide" onClick={() => openHelp('catalog')}>
                <InfoIcon size={16} /> How it works
              </Button>
              <Button variant="secondary" title="Preview size & quality for the catalog's HD previews" onClick={openQuality}>Preview Quality…</Button>
              <Button variant="secondary" title="Pair a phone — sync this catalog over your wifi. No cloud." onClick={openPairing}>Pair Phone…</Button>
              <Button disabled={busy} onClick={catalogFolder}>{busy ? 'Cataloging…' : 'Catalog a Folder…'}</Button>
            </div>
          </div>
          <p className="mt-2 text-sm text-text-secondary">
            Manage the drives and folders in your catalog. Browse the photos in Browse → the Catalog tab. Originals are never modified, moved, or deleted.
          </p>
        </header>

        {busy && <ProgressPanel progress={ingest.progress} onCancel={ingest.cancel} />}

        {volumes.length === 0 ? (
          <div className="tesk-card text-sm text-text-secondary">
            Nothing cataloged yet. Click “Catalog a Folder…” and point it at a drive — originals stay exactly where they are.
          </div>
        ) : (
          volumes.map((v) => {
            const rows = folders.filter((f) => f.volume_id === v.id);
            const count = rows.reduce((n, r) => n + r.asset_count, 0);
            const bytes = rows.reduce((n, r) => n + r.bytes, 0);
            return (
              <section key={v.id} className="tesk-card" data-volume-card={v.label}>
                <div className="flex flex-wrap items-center gap-2">
                  <span className={`inline-block h-2.5 w-2.5 rounded-full ${v.is_online ? 'bg-emerald-500' : 'bg-zinc-400'}`}
                    title={v.is_online ? 'Drive connected' : 'Drive offline'} />
                  <span className="font-bold text-text-primary">{v.label}</span>
                  <span className="text-xs text-text-muted">
                    {formatCount(count)} photos · {formatBytes(bytes)} on drive
                    {v.mount_path ? ` · ${v.mount_path}` : ''}
                    {!v.is_online ? ' · offline — previews still browsable' : ''}
                  </span>
                  <span className="ml-auto flex items-center gap-3 text-xs">
                    <button type="button" disabled={!v.is_online || busy} title="Re-scan the whole drive — unchanged files fast-skip"
                      className="text-accent hover:underline disabled:cursor-not-allowed disabled:opacity-40 disabled:no-underline" onClick={() => reindex(v, null)}>
                      Re-index drive
                    </button>
                    <button type="button" className="text-red-500 hover:underline"
                      title="Remove this drive's photos from the catalog — the drive's files are never touched"
                      onClick={() => setPending({ kind: 'volume', id: v.id, label: v.label })}>
                      Forget drive…
                    </button>
                  </span>
                </div>
                {rows.length > 0 && (
                  <div className="mt-3 divide-y divide-border border-t border-border">
                    {rows.map((r) => (
                      <FolderRow key={r.folder} volumeId={v.id} volumeLabel={v.label} online={v.is_online} busy={busy}
                        path={r.folder} name={r.folder === '' ? '(files at drive root)' : r.folder} count={r.asset_count} bytes={r.bytes}
                        hasChildren={r.folder !== ''} depth={0} tree={tree}
                        onReindex={(path) => reindex(v, path)}
                        onRemove={(path, label) => setPending({ kind: 'folder', volumeId: v.id, folder: path, label })} />
                    ))}
                  </div>
                )}
              </section>
            );
          })
        )}
        <p className="text-xs text-text-muted">
          Removing a folder or forgetting a drive only removes catalog entries and our cached previews — files on your drives are never modified, moved, or deleted. Photos that also live on another cataloged drive stay. Re-cataloging brings anything back.
        </p>
      </div>

      {folderDialog && (
        <CatalogFolderDialog root={folderDialog.root} label={folderDialog.label} chips={chips} estimate={estimate} estimating={estimating}
          stats={previewStats} busy={busy} onClose={() => setFolderDialog(null)}
          onStart={() => {
            const d = folderDialog;
            setFolderDialog(null);
            ingest.start(d);
          }} />
      )}
      {qualityOpen && (
        <PreviewQualityDialog chips={chips} estimate={estimate} estimating={estimating} stats={previewStats} busy={busy}
          skipCurrent={skipCurrent} onSkipCurrent={setSkipCurrent} onChooseFolder={estimateFolder}
          onRegenerate={() => {
            setQualityOpen(false);
            ingest.startRegenerate(!skipCurrent);
          }}
          onClose={() => setQualityOpen(false)} />
      )}
      {pairOpen && <PairPhoneDialog state={pairing} setState={setPairing} onClose={() => setPairOpen(false)} />}
      {pending && (
        <CatalogRemoveConfirm pending={pending} removing={removing} onCancel={() => setPending(null)} onConfirm={confirmRemoval} />
      )}
    </div>
  );
}
