import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router-dom';
import { AppRoot } from './app/AppRoot';
import { installRuntimeLogCapture } from './lib/runtimeLog';
import { applyStoredTheme } from './pages/settings/themeStore';
import { TasksProvider } from './services/TasksProvider';
import { ToastProvider } from './services/ToastProvider';
import './styles/index.css';

installRuntimeLogCapture();

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('#root element missing from index.html');

applyStoredTheme().finally(() => {
  createRoot(rootElement).render(
    <ToastProvider>
      <TasksProvider>
        <BrowserRouter>
          <AppRoot />
        </BrowserRouter>
      </TasksProvider>
    </ToastProvider>,
  );
});
