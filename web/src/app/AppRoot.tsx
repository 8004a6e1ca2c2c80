import { Navigate, Route, Routes } from 'react-router-dom';
import { CatalogPage } from '../pages/catalog/CatalogPage';
import { DiagnosticsPage } from '../pages/diagnostics/DiagnosticsPage';
import { HelpOverlay } from '../pages/help/HelpOverlay';
import { LibraryPage } from '../pages/library/LibraryPage';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { CatalogIngestProvider } from '../services/CatalogIngestProvider';
import { TaskTray } from '../services/TaskTray';
import { Toaster } from '../services/Toaster';
import { AppLayout } from './AppLayout';
import { MenuBridge } from './MenuBridge';
import { QuitConfirm } from './QuitConfirm';
import { UpdateBanner } from './UpdateBanner';

export function AppRoot() {
  return (
    <CatalogIngestProvider>
      <MenuBridge />
      <Routes>
        <Route element={<AppLayout />}>
          <Route index element={<Navigate to="/catalog" replace />} />
          <Route path="catalog" element={<CatalogPage />} />
          <Route path="library" element={<LibraryPage />} />
          <Route path="settings" element={<SettingsPage />} />
          <Route path="diagnostics" element={<DiagnosticsPage />} />
          <Route path="*" element={<Navigate to="/catalog" replace />} />
        </Route>
      </Routes>
      <Toaster />
      <TaskTray />
      <UpdateBanner />
      <QuitConfirm />
      <HelpOverlay />
    </CatalogIngestProvider>
  );
}
