// The paired upload page of /import and /font: a six-digit code pairs this
// browser with a reader's import session, then chosen files are sent to it.
import { useEffect, useMemo, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';
import { Button, Progress } from 'antd';
import { useStore } from 'zustand';
import { Icon } from '@/core/icons';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { logger } from '@/core/logging';
import { md5OfBlob } from '@/core/transfers';
import { CONNECTED_NOTICE_MS, emptyCode, eraseDigit, idleMinutes, isComplete, pasteDigits, typeDigit, webClientId, type Code, type UploadPageSettings } from './pairing.ts';
import { createUploadQueue } from './upload-queue.ts';
import { webImportApi } from './web-import-api.ts';
import './upload-page.css';

const notify = (msgType: 'success' | 'error' | 'warning', content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

function CodeBoxes({ code, setCode, onSubmit }: { code: Code; setCode(code: Code): void; onSubmit(): void }) {
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const move = (focus: number, index: number) => {
    if (focus < 0) boxes.current[index]?.blur();
    else boxes.current[focus]?.focus();
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>, index: number) => {
    if (event.key === 'Enter' && isComplete(code)) return onSubmit();
    if (event.key !== 'Backspace' && event.key !== 'Delete') return;
    event.preventDefault();
    const next = eraseDigit(code, index);
    setCode(next.code);
    move(next.focus, index);
  };
  const onPaste = (event: ClipboardEvent<HTMLInputElement>, index: number) => {
    event.preventDefault();
    const next = pasteDigits(code, index, event.clipboardData.getData('text'));
    if (!next) return;
    setCode(next.code);
    move(next.focus, index);
  };
  return (
    <div className="web-upload-code" data-testid="pairing-code">
      {code.map((digit, index) => (
        <input
          key={index}
          ref={(element) => {
            boxes.current[index] = element;
          }}
          value={digit}
          inputMode="numeric"
          autoComplete={index === 0 ? 'one-time-code' : 'off'}
          aria-label={`${index + 1}`}
          onChange={(event) => {
            const next = typeDigit(code, index, event.target.value);
            setCode(next.code);
            move(next.focus, index);
          }}
          onKeyDown={(event) => onKey(event, index)}
          onPaste={(event) => onPaste(event, index)}
          data-testid="pairing-digit"
        />
      ))}
    </div>
  );
}

export function UploadPage({ settings }: { settings: UploadPageSettings }) {
  const { t } = useT();
  const queue = useMemo(
    () =>
      createUploadQueue(settings, {
        api: webImportApi,
        md5: (file, signal) => md5OfBlob(file, signal),
        webClientId: () => webClientId(typeof localStorage === 'undefined' ? null : localStorage),
        log: (event, detail) => logger.warn(event, detail),
      }),
    [settings],
  );
  const { session, entries, sessionLost } = useStore(queue.store);
  const [code, setCode] = useState<Code>(emptyCode);
  const [connecting, setConnecting] = useState(false);
  const [connected, setConnected] = useState<number | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => {
    document.title = t('common_app_title');
  }, [t]);
  useEffect(() => {
    if (!sessionLost) return;
    setCode(emptyCode());
    notify('error', t('web_import_session_invalid_repair'));
  }, [sessionLost, t]);
  useEffect(() => {
    if (connected === null) return;
    const timer = setTimeout(() => setConnected(null), CONNECTED_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [connected]);

  const connect = async () => {
    if (!isComplete(code) || connecting) return;
    setConnecting(true);
    try {
      const result = await queue.bind(code.join(''));
      if (result.ok) setConnected(idleMinutes(result.session.sessionIdleTimeoutSeconds));
      else notify('error', result.errorKey ? t(result.errorKey) : result.message || t('web_import_connect_failed'));
    } finally {
      setConnecting(false);
    }
  };
  const add = (files: File[]) => {
    const refused = queue.addFiles(files);
    if (refused.length) notify('warning', t('web_import_unsupported_warning', { formats: settings.extensions.join(' / ') }));
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    add([...event.dataTransfer.files]);
  };

  return (
    <main className="web-upload-page" data-testid={`route-${settings.kind === 'font' ? 'font' : 'import'}`}>
      <header className="web-upload-header">
        <Icon name="logo" size={28} />
        <a href="/library" data-testid="web-upload-library">
          {t('share_web_app')}
        </a>
      </header>
      {connected !== null && (
        <p className="web-upload-connected" role="status" data-testid="web-upload-connected">
          {t('web_import_connected_countdown', { time: t('web_import_minutes', { n: connected }) })}
        </p>
      )}
      {!session ? (
        <section className="web-upload-pair">
          <CodeBoxes code={code} setCode={setCode} onSubmit={() => void connect()} />
          <Button type="primary" disabled={!isComplete(code)} loading={connecting} onClick={() => void connect()} data-testid="pairing-connect">
            {t('web_import_connect_now')}
          </Button>
        </section>
      ) : (
        <section className="web-upload-transfer">
          <div className="web-upload-drop" onDragOver={(e) => e.preventDefault()} onDrop={onDrop} onClick={() => picker.current?.click()} data-testid="web-upload-drop">
            <strong>{t(settings.dropText)}</strong>
            <span>{t(settings.formatsText)}</span>
          </div>
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            accept={settings.extensions.map((ext) => `.${ext}`).join(',')}
            onChange={(event) => {
              const files = [...(event.target.files ?? [])];
              event.target.value = '';
              add(files);
            }}
            data-testid="web-upload-input"
          />
          <ul className="web-upload-list">
            {entries.map((entry) => (
              <li key={entry.id} data-testid="web-upload-entry" data-status={entry.status}>
                <span className="web-upload-name">{entry.name}</span>
                <Progress percent={entry.progress} size="small" status={entry.status === 'failed' ? 'exception' : entry.status === 'success' ? 'success' : 'active'} />
                <span className="web-upload-speed">{entry.status === 'failed' ? entry.error : entry.speedText}</span>
                <Button size="small" type="text" onClick={() => queue.remove(entry.id)} aria-label="cancel" data-testid="web-upload-cancel">
                  ×
                </Button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </main>
  );
}
