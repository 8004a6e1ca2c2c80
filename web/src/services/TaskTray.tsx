import { AlertIcon, CheckIcon, CloseIcon, Spinner } from '../components/icons';
import { useTasks, type Task } from './TasksProvider';

const ROW_LOOK: Record<Task['status'], { background: string; color: string; borderColor: string }> = {
  running: { background: '#0f2140', color: '#e0f2fe', borderColor: 'rgba(20, 184, 166, 0.4)' },
  success: { background: '#0f2140', color: '#d1fae5', borderColor: 'rgba(16, 185, 129, 0.4)' },
  error: { background: '#1a0f0f', color: '#fee2e2', borderColor: 'rgba(220, 53, 69, 0.4)' },
};

export function barPercent(progress: number): number {
  return Math.round(Math.min(1, Math.max(0, progress)) * 100);
}

function TaskRow({ task, onDismiss }: { task: Task; onDismiss: () => void }) {
  const running = task.status === 'running';
  return (
    <div data-task-status={task.status}
      className="pointer-events-auto flex items-start gap-2 rounded-lg border px-3 py-2 text-xs shadow-lg"
      style={ROW_LOOK[task.status]}>
      <span className="mt-px shrink-0">
        {running && <Spinner size={14} className="text-accent" />}
        {task.status === 'success' && <CheckIcon size={14} className="text-success" />}
        {task.status === 'error' && <AlertIcon size={14} className="text-danger" />}
      </span>
      <div className="min-w-0 flex-1">
        <div className="truncate font-medium" data-task-name>{task.name}</div>
        {running && task.progress !== undefined && (
          <div className="mt-1 h-1 w-full overflow-hidden rounded bg-surface-2">
            <div className="h-full bg-accent" style={{ width: `${barPercent(task.progress)}%` }} />
          </div>
        )}
        {task.status === 'error' && task.error && (
          <div className="mt-0.5 whitespace-pre-wrap break-words text-[11px] text-[#fecaca]">{task.error}</div>
        )}
      </div>
      {running && task.onCancel && (
        <button type="button" className="shrink-0 text-[11px] underline" title="Stop this task — everything done so far is kept"
          onClick={task.onCancel}>
          Cancel
        </button>
      )}
      <button type="button" className="shrink-0 opacity-70 hover:opacity-100" aria-label="Dismiss" title="Dismiss" onClick={onDismiss}>
        <CloseIcon size={12} />
      </button>
    </div>
  );
}

export function TaskTray() {
  const { tasks, dismissTask } = useTasks();
  if (!tasks.length) return null;
  return (
    <div aria-live="polite" data-task-tray
      className="pointer-events-none fixed bottom-3 right-3 z-[1100] flex w-full max-w-[24rem] flex-col gap-1.5">
      {tasks.map((t) => (
        <TaskRow key={t.id} task={t} onDismiss={() => dismissTask(t.id)} />
      ))}
    </div>
  );
}
