// Answers of the backend commands the screens read (result keys are snake_case).

export interface CatalogVolume {
  id: number;
  volume_uuid: string;
  label: string;
  mount_path: string | null;
  total_bytes: number | null;
  last_seen_at: string | null;
  created_at: string;
  is_online: boolean;
}

export interface CatalogFolderRow {
  volume_id: number;
  folder: string;
  asset_count: number;
  bytes: number;
}

export interface CatalogSubfolder {
  volume_id: number;
  path: string;
  name: string;
  asset_count: number;
  bytes: number;
  has_children: boolean;
}

export interface CatalogStats {
  asset_count: number;
  instance_count: number;
  volume_count: number;
  derivative_bytes: number;
}

export interface PreviewStats {
  total: number;
  matching: number;
  preview_dim?: number;
  preview_quality?: number;
}

export interface CatalogListRow {
  asset_id: number;
  filename: string;
  capture_at: number | null;
  rating: number;
  width: number | null;
  height: number | null;
  thumb_path: string | null;
  preview_path: string | null;
  online: boolean;
  volumes: string[];
  people: string | null;
  keywords: string | null;
}

export interface CatalogInstanceView {
  id: number;
  role: string;
  filename: string;
  bytes: number;
  volume_label: string;
  volume_online: boolean;
  absolute_path: string | null;
}

export interface CatalogAssetDetail {
  asset: {
    id: number;
    content_hash: string;
    capture_at: number | null;
    width: number | null;
    height: number | null;
    rating: number;
    color_label: string | null;
    keywords: string | null;
    people: string | null;
    created_at: string;
    updated_at: string;
  };
  instances: CatalogInstanceView[];
  preview_path: string | null;
}

export interface ExportAssetsResult {
  files_exported: number;
  assets_skipped: number;
  errors: string[];
}

export interface RemoveAssetsResult {
  assets_removed: number;
  derivative_files_removed: number;
}

export interface CatalogSyncStatus {
  running: boolean;
  port: number;
  host_ip: string;
  device_name: string;
}

export interface PairingQr {
  svg: string;
  payload: string;
}
