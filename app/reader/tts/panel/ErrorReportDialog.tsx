import { Checkbox, Input, Modal, Spin } from 'antd';
import { useEffect, useState } from 'react';
import { useT } from '@/core/i18n';
import { DETAIL_MAX, OTHER_CODE, useErrorReportStore } from './errorReport.ts';
import { notify } from './notify.ts';

export function ErrorReportDialog() {
  const { t } = useT();
  const { subject, types, loading, sending, error, close, submit } = useErrorReportStore();
  const [chosen, setChosen] = useState<string[]>([]);
  const [detail, setDetail] = useState('');
  useEffect(() => {
    setChosen([]);
    setDetail('');
  }, [subject]);
  const other = chosen.includes(OTHER_CODE);
  const ready = chosen.length > 0 && (!other || detail.trim().length > 0);
  const confirm = async () => {
    if (await submit(chosen, detail)) notify('success', 'feedback_report_submitted');
  };
  return (
    <Modal
      open={!!subject}
      title={t('reader_tts_select_issue_type')}
      width={430}
      onCancel={close}
      onOk={() => void confirm()}
      okText={t('common_confirm')}
      cancelText={t('common_cancel')}
      okButtonProps={{ disabled: !ready, loading: sending, 'data-testid': 'tts-report-confirm' } as never}
      destroyOnClose
    >
      <div data-testid="tts-report-dialog">
        {loading ? (
          <Spin />
        ) : (
          <Checkbox.Group className="flex flex-col gap-2" value={chosen} onChange={(v) => setChosen(v as string[])}>
            {types.map((type) => (
              <Checkbox key={type.code} value={type.code} data-testid={`tts-report-type-${type.code}`}>
                {type.name}
              </Checkbox>
            ))}
          </Checkbox.Group>
        )}
        {other && (
          <Input.TextArea
            className="mt-3"
            maxLength={DETAIL_MAX}
            showCount
            value={detail}
            placeholder={t('reader_tts_describe_issue')}
            onChange={(e) => setDetail(e.target.value)}
            data-testid="tts-report-detail"
          />
        )}
        {error && (
          <p className="text-error mt-2 text-sm" role="alert">
            {error}
          </p>
        )}
      </div>
    </Modal>
  );
}
