import type { CatalogSubfolder } from '../../api/types';
import { ChevronDown, ChevronRight } from '../../components/icons';
import { formatBytes, formatCount } from '../../lib/format';

export function folderKey(volumeId: number, path: string): string {
  return `${volumeId}:${path}`;
}

export interface FolderTree {
  expanded: Set<string>;
  cache: Record<string, CatalogSubfolder[] | undefined>;
  toggle(volumeId: number, path: string): void;
}

export interface FolderRowProps {
  volumeId: number;
  volumeLabel: string;
  online: boolean;
  busy: boolean;
  path: string;
  name: string;
  count: number;
  bytes: number;
  hasChildren: boolean;
  depth: number;
  tree: FolderTree;
  onReindex: (path: string) => void;
  onRemove: (path: string, label: string) => void;
}

export function FolderRow(p: FolderRowProps) {
  const key = folderKey(p.volumeId, p.path);
  const open = p.tree.expanded.has(key);
  const children = p.tree.cache[key];
  const childIndent = (p.depth + 1) * 22 + 20;
  const disabled = !p.online || p.busy;
  return (
    <>
      <div className="flex items-center gap-2 py-1.5 text-sm" style={{ paddingLeft: p.depth * 22 }} data-folder-row={p.path}>
        {p.hasChildren ? (
          <button type="button" className="text-text-muted hover:text-text-primary" title={open ? 'Collapse' : 'Show subfolders'}
            aria-label={open ? 'Collapse' : 'Show subfolders'} onClick={() => p.tree.toggle(p.volumeId, p.path)}>
            {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
          </button>
        ) : (
          <span className="inline-block w-[13px]" />
        )}
        <span aria-hidden="true">📁</span>
        <span className="text-text-primary">{p.name}</span>
        <span className="text-xs text-text-muted">{formatCount(p.count)} photos · {formatBytes(p.bytes)}</span>
        <span className="ml-auto flex items-center gap-3 text-xs">
          <button type="button" disabled={disabled} title="Re-scan this folder — unchanged files fast-skip"
            className="text-accent hover:underline disabled:cursor-not-allowed disabled:opacity-40 disabled:no-underline" onClick={() => p.onReindex(p.path)}>
            Re-index
          </button>
          <button type="button" className="text-red-500 hover:underline"
            onClick={() => p.onRemove(p.path, p.path === '' ? `${p.volumeLabel} root files` : p.path)}>
            Remove…
          </button>
        </span>
      </div>
      {open && children === undefined && (
        <div className="py-1 text-xs text-text-muted" style={{ paddingLeft: childIndent }}>Loading…</div>
      )}
      {open && children !== undefined && children.length === 0 && (
        <div className="py-1 text-xs text-text-muted" style={{ paddingLeft: childIndent }}>No subfolders — photos live directly in this folder.</div>
      )}
      {open && children?.map((c) => (
        <FolderRow key={c.path} {...p} path={c.path} name={c.name} count={c.asset_count} bytes={c.bytes} hasChildren={c.has_children} depth={p.depth + 1} />
      ))}
    </>
  );
}
