import { useEffect, useRef, useState } from 'react';
import { invoke, toAssetUrl } from '../../bridge';
import { composeReport, type DiagnosticsRecord } from '../../lib/diagnosticsReport';
import { logEntries } from '../../lib/runtimeLog';
import { ProductInfo } from '../../product';
import { cssProbe, fetchTest, imageLoadTest } from './selfTests';

const GATHERING = 'Gathering diagnostics…';

async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand('copy');
    } catch {
      /* nothing more to try */
    }
    area.remove();
  }
}

export function DiagnosticsPage() {
  const [report, setReport] = useState(GATHERING);
  const [copied, setCopied] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    let gone = false;
    composeReport({
      productName: ProductInfo.name,
      now: new Date(),
      userAgent: navigator.userAgent,
      origin: window.location.origin,
      secureContext: window.isSecureContext,
      diagnosticsReport: () => invoke<DiagnosticsRecord>('diagnostics_report'),
      toAssetUrl,
      imageTest: (url) => imageLoadTest(url),
      fetchTest,
      cssProbe,
      log: logEntries(),
      timeOfDay: (t) => new Date(t).toLocaleTimeString(),
    }).then((text) => {
      if (!gone) setReport(text);
    });
    return () => {
      gone = true;
      clearTimeout(copyTimer.current);
    };
  }, []);

  const onCopy = async () => {
    await copyText(report);
    setCopied(true);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(false), 2000);
  };

  return (
    <div className="mx-auto flex h-full max-w-[56rem] flex-col p-6">
      <div className="flex items-center justify-between">
        <h1 className="text-xl font-semibold text-text-primary">Diagnostic Report</h1>
        <button type="button" onClick={onCopy} className="h-8 rounded-md bg-[#22d3ee] px-3 text-sm font-semibold text-[#0a1020]">
          {copied ? 'Copied!' : 'Copy report'}
        </button>
      </div>
      <p className="mt-2 text-sm text-text-secondary">
        If thumbnails don't render: open the folder that fails first, then come here so the runtime log captures it. Click <b>Copy report</b> and send it over.
      </p>
      <pre data-diagnostics-report className="mt-4 min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-words rounded-card border border-border bg-surface p-4 font-mono text-xs text-text-primary">
        {report}
      </pre>
    </div>
  );
}
