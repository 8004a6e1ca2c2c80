import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { newTaskId } from '../lib/toastList';

export type TaskStatus = 'running' | 'success' | 'error';

export interface Task {
  id: string;
  name: string;
  status: TaskStatus;
  onCancel?: () => void;
  progress?: number;
  error?: string;
  finishedAt?: number;
}

export const SUCCESS_TASK_MS = 4000;
export const FAILED_TASK_MS = 8000;

interface TasksApi {
  tasks: Task[];
  startTask(name: string, options?: { onCancel?: () => void }): string;
  updateTask(id: string, changes: Partial<Pick<Task, 'name' | 'progress'>>): void;
  finishTask(id: string): void;
  failTask(id: string, error: string): void;
  dismissTask(id: string): void;
}

const TasksContext = createContext<TasksApi | null>(null);

export function TasksProvider({ children }: { children: ReactNode }) {
  const [tasks, setTasks] = useState<Task[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const clearTimer = (id: string) => {
    const t = timers.current.get(id);
    if (t) clearTimeout(t);
    timers.current.delete(id);
  };

  const dismissTask = useCallback((id: string) => {
    clearTimer(id);
    setTasks((list) => list.filter((t) => t.id !== id));
  }, []);

  const scheduleRemoval = useCallback(
    (id: string, ms: number) => {
      clearTimer(id);
      timers.current.set(id, setTimeout(() => dismissTask(id), ms));
    },
    [dismissTask],
  );

  const startTask = useCallback((name: string, options: { onCancel?: () => void } = {}) => {
    const id = newTaskId();
    setTasks((list) => [...list, { id, name, status: 'running', onCancel: options.onCancel }]);
    return id;
  }, []);

  const updateTask = useCallback((id: string, changes: Partial<Pick<Task, 'name' | 'progress'>>) => {
    setTasks((list) => list.map((t) => (t.id === id ? { ...t, ...changes } : t)));
  }, []);

  const finishTask = useCallback(
    (id: string) => {
      setTasks((list) => list.map((t) => (t.id === id ? { ...t, status: 'success', finishedAt: Date.now() } : t)));
      scheduleRemoval(id, SUCCESS_TASK_MS);
    },
    [scheduleRemoval],
  );

  const failTask = useCallback(
    (id: string, error: string) => {
      setTasks((list) => list.map((t) => (t.id === id ? { ...t, status: 'error', error, finishedAt: Date.now() } : t)));
      scheduleRemoval(id, FAILED_TASK_MS);
    },
    [scheduleRemoval],
  );

  useEffect(() => {
    const map = timers.current;
    return () => map.forEach((t) => clearTimeout(t));
  }, []);

  const value = useMemo(
    () => ({ tasks, startTask, updateTask, finishTask, failTask, dismissTask }),
    [tasks, startTask, updateTask, finishTask, failTask, dismissTask],
  );
  return <TasksContext.Provider value={value}>{children}</TasksContext.Provider>;
}

export function useTasks(): TasksApi {
  const ctx = useContext(TasksContext);
  if (!ctx) throw new Error('useTasks must be used inside a <TasksProvider>');
  return ctx;
}
