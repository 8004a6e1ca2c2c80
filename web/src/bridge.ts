// The page's only door to the backend and the shell: commands, events, asset URLs, dialogs,
// the application version, opening URLs and exiting. This module alone knows whether the page
// runs in the desktop window or in the loopback test harness.

export interface BackendEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (e: BackendEvent<T>) => void;
export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface BridgeAdapter {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  toAssetUrl(path: string): string;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  appVersion(): Promise<string>;
  openUrl(url: string): Promise<void>;
  exit(code: number): Promise<void>;
}

// ---- Shared event fan-out: one subscription list per event name. ----

class EventRouter {
  private handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): Unlisten {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set!.delete(handler);
    };
  }

  deliver(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h({ event, payload });
      } catch (err) {
        console.error('event handler failed', event, err);
      }
    }
  }
}

// ---- Desktop window: the shell installs window.__QUILLMAR__ before any page script runs. ----

interface ShellBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; id: number; payload: unknown }) => void): Promise<Unlisten>;
  assetUrl(path: string): string;
  dialog: {
    open(options: OpenDialogOptions): Promise<string | string[] | null>;
    save(options: SaveDialogOptions): Promise<string | null>;
  };
  openUrl(url: string): Promise<unknown>;
  exit(code?: number): Promise<unknown>;
  app: { version(): Promise<string>; name: string; identifier: string };
}

declare global {
  interface Window {
    __QUILLMAR__?: ShellBridge;
  }
}

class WindowAdapter implements BridgeAdapter {
  constructor(private readonly shell: ShellBridge) {}

  invoke(cmd: string, args: Record<string, unknown>) {
    return this.shell.invoke(cmd, args);
  }
  listen(event: string, handler: EventHandler) {
    return this.shell.listen(event, (e) => handler({ event: e.event, payload: e.payload }));
  }
  toAssetUrl(path: string) {
    return this.shell.assetUrl(path);
  }
  openDialog(options: OpenDialogOptions) {
    return this.shell.dialog.open(options);
  }
  saveDialog(options: SaveDialogOptions) {
    return this.shell.dialog.save(options);
  }
  async appVersion() {
    return String(await this.shell.app.version());
  }
  async openUrl(url: string) {
    await this.shell.openUrl(url);
  }
  async exit(code: number) {
    await this.shell.exit(code);
  }
}

// ---- Test harness: the same page over loopback HTTP with a per-run token. ----

const TOKEN_KEY = 'quillmar-harness-token';

function harnessToken(): string {
  const fromUrl = new URLSearchParams(window.location.search).get('token');
  if (fromUrl) {
    try {
      sessionStorage.setItem(TOKEN_KEY, fromUrl);
    } catch {
      /* storage may be off; the token still works for this load */
    }
    return fromUrl;
  }
  try {
    return sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}

/** Splits a Server-Sent-Events stream into events with JSON payloads. */
export class SseParser {
  private buffer = '';

  push(chunk: string): BackendEvent[] {
    this.buffer += chunk;
    const out: BackendEvent[] = [];
    let cut: number;
    while ((cut = this.buffer.indexOf('\n\n')) >= 0) {
      const block = this.buffer.slice(0, cut);
      this.buffer = this.buffer.slice(cut + 2);
      let event = 'message';
      const data: string[] = [];
      for (const line of block.split('\n')) {
        if (line.startsWith('event:')) event = line.slice(6).trim();
        else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
      }
      if (!data.length) continue;
      try {
        out.push({ event, payload: JSON.parse(data.join('\n')) });
      } catch {
        /* not one of ours */
      }
    }
    return out;
  }
}

class HarnessAdapter implements BridgeAdapter {
  private router = new EventRouter();
  private streaming = false;

  constructor(
    private readonly base: string,
    private readonly token: string,
  ) {}

  private async post(path: string, body: unknown): Promise<unknown> {
    let res: Response;
    try {
      res = await fetch(`${this.base}${path}`, {
        method: 'POST',
        headers: { 'x-harness-token': this.token, 'content-type': 'application/json' },
        body: JSON.stringify(body ?? {}),
      });
    } catch (err) {
      throw `harness unreachable: ${String(err)}`;
    }
    const text = await res.text();
    let value: unknown = null;
    try {
      value = text ? JSON.parse(text) : null;
    } catch {
      throw `malformed answer from the harness: ${text}`;
    }
    if (!res.ok) {
      const e = value as { error?: unknown } | null;
      throw typeof e?.error === 'string' ? e.error : `HTTP ${res.status}`;
    }
    return value;
  }

  invoke(cmd: string, args: Record<string, unknown>) {
    return this.post(`/invoke/${encodeURIComponent(cmd)}`, args);
  }

  async listen(event: string, handler: EventHandler) {
    const off = this.router.add(event, handler);
    this.ensureStream();
    return off;
  }

  // EventSource cannot send the token header, so the stream is read through fetch.
  private ensureStream(): void {
    if (this.streaming) return;
    this.streaming = true;
    const run = async () => {
      for (;;) {
        try {
          const res = await fetch(`${this.base}/events`, { headers: { 'x-harness-token': this.token } });
          if (!res.ok || !res.body) throw new Error(`HTTP ${res.status}`);
          const reader = res.body.getReader();
          const decoder = new TextDecoder();
          const parser = new SseParser();
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            for (const e of parser.push(decoder.decode(value, { stream: true }))) this.router.deliver(e.event, e.payload);
          }
        } catch {
          /* reconnect below */
        }
        await new Promise((r) => setTimeout(r, 1000));
      }
    };
    void run();
  }

  toAssetUrl(path: string) {
    return `${this.base}/asset?token=${encodeURIComponent(this.token)}&path=${encodeURIComponent(path)}`;
  }
  async openDialog(options: OpenDialogOptions) {
    return (await this.post('/shell/dialog/open', options)) as string | string[] | null;
  }
  async saveDialog(options: SaveDialogOptions) {
    return (await this.post('/shell/dialog/save', options)) as string | null;
  }
  async appVersion() {
    return String(await this.post('/shell/app-version', {}));
  }
  async openUrl(url: string) {
    await this.post('/shell/open-url', { url });
  }
  async exit(code: number) {
    await this.post('/shell/exit', { code });
  }
}

// ---- The one adapter of this page load. ----

let adapter: BridgeAdapter | null = null;

function current(): BridgeAdapter {
  if (!adapter) {
    const shell = typeof window !== 'undefined' ? window.__QUILLMAR__ : undefined;
    adapter = shell ? new WindowAdapter(shell) : new HarnessAdapter(window.location.origin, harnessToken());
  }
  return adapter;
}

/** Replaces the adapter (unit tests). */
export function setBridgeAdapter(a: BridgeAdapter | null): void {
  adapter = a;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return current().listen(event, handler as EventHandler);
}

export function toAssetUrl(path: string): string {
  return current().toAssetUrl(path);
}

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return current().openDialog(options);
}

export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return current().saveDialog(options);
}

export function getAppVersion(): Promise<string> {
  return current().appVersion();
}

export function openUrl(url: string): Promise<void> {
  return current().openUrl(url);
}

export function exitApp(code: number): Promise<void> {
  return current().exit(code);
}
