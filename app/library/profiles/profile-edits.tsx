// The nickname and avatar dialogs of the settings page.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { Button, Input, Modal } from 'antd';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { CROP_AREA, CROP_HOLE, nextZoom, nicknameProblem, type AvatarType } from './account-rules.ts';
import { accountApi } from './account-service.ts';
import { cropAvatar, pictureOrigin, type CropView } from './avatar-crop.ts';

export interface ProfileEditProps {
  onClose(): void;
  /** The answered user, or null when the service answered none. */
  onSaved(user: Record<string, unknown> | null, sent: { nickname?: string }): void;
}

const message = (msgType: 'success' | 'error', content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

export function NicknameDialog({ open, initial, onClose, onSaved }: ProfileEditProps & { open: boolean; initial: string }) {
  const { t } = useT();
  const [name, setName] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (open) {
      setName(initial);
      setError(null);
    }
  }, [open, initial]);
  const save = async () => {
    const problem = nicknameProblem(name);
    if (problem) return setError(t(problem));
    setBusy(true);
    try {
      const nickname = name.trim();
      onSaved(await accountApi.updateProfile({ nickname }), { nickname });
      message('success', t('common_submit_success'));
      onClose();
    } catch {
      setError(t('common_operation_failed'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal open={open} title={t('profile_change_nickname_title')} width={480} maskClosable={false} destroyOnHidden onCancel={onClose} onOk={() => void save()} okButtonProps={{ loading: busy, 'data-testid': 'nickname-save' } as never}>
      <Input value={name} onChange={(e) => setName(e.target.value)} onPressEnter={() => void save()} data-testid="nickname-input" />
      {error && (
        <p className="profile-dialog-error" role="alert" data-testid="nickname-error">
          {error}
        </p>
      )}
    </Modal>
  );
}

export function AvatarCropDialog({ source, onClose, onSaved }: ProfileEditProps & { source: { url: string; type: AvatarType } | null }) {
  const { t } = useT();
  const image = useRef<HTMLImageElement>(null);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const [view, setView] = useState<CropView>({ zoom: 1, x: 0, y: 0 });
  const [busy, setBusy] = useState(false);
  const drag = useRef<{ x: number; y: number; view: CropView } | null>(null);
  useEffect(() => {
    setView({ zoom: 1, x: 0, y: 0 });
    setSize(null);
  }, [source?.url]);

  const onPointerDown = (event: ReactPointerEvent) => {
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    drag.current = { x: event.clientX, y: event.clientY, view };
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    const start = drag.current;
    if (start) setView({ ...start.view, x: start.view.x + event.clientX - start.x, y: start.view.y + event.clientY - start.y });
  };
  const confirm = async () => {
    if (!source || !image.current || !size) return;
    setBusy(true);
    try {
      const file = await cropAvatar(image.current, view, source.type);
      onSaved(await accountApi.updateProfile({ avatar: file }), {});
      message('success', t('common_submit_success'));
      onClose();
    } catch {
      message('error', t('common_operation_failed'));
    } finally {
      setBusy(false);
    }
  };
  const placed = size ? pictureOrigin(size.width, size.height, view) : null;
  return (
    <Modal open={!!source} title={t('profile_crop_avatar_title')} width={420} maskClosable={false} destroyOnHidden onCancel={onClose} footer={null}>
      <div
        className="avatar-crop-area"
        style={{ width: CROP_AREA, height: CROP_AREA }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={() => (drag.current = null)}
        onWheel={(event) => setView((current) => ({ ...current, zoom: nextZoom(current.zoom, event.deltaY) }))}
        data-testid="avatar-crop-area"
      >
        {source && (
          <img
            ref={image}
            src={source.url}
            alt=""
            draggable={false}
            onLoad={(event) => setSize({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })}
            style={placed && size ? { left: placed.left, top: placed.top, width: size.width * placed.scale, height: size.height * placed.scale } : { visibility: 'hidden' }}
          />
        )}
        <div className="avatar-crop-hole" style={{ left: CROP_HOLE.x, top: CROP_HOLE.y, width: CROP_HOLE.size, height: CROP_HOLE.size }} />
      </div>
      <div className="profile-dialog-actions">
        <Button onClick={onClose}>{t('common_cancel')}</Button>
        <Button type="primary" loading={busy} disabled={!size} onClick={() => void confirm()} data-testid="avatar-confirm">
          {t('common_confirm')}
        </Button>
      </div>
    </Modal>
  );
}
