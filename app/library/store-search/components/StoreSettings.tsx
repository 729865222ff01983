// The store choice: every store as a checkbox, the results per store, one
// save at a time.
import { Button, Checkbox, InputNumber, Popover } from 'antd';
import { useState } from 'react';
import { Trans } from 'react-i18next';
import { appEventBus, AppEvents } from '@/core/events';
import { i18n, useT } from '@/core/i18n';
import { postStores } from '../api.ts';
import { useFindBooksStore } from '../searchFlow.ts';
import { DEFAULT_RESULT_SIZE, preselectedStores, saveStoreChoice, writeCachedStores } from '../storeChoice.ts';

const fail = (content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content });

function SettingsPanel({ onDone }: { onDone(): void }) {
  const { t } = useT();
  const { bookStores, userStores, storeResultSize } = useFindBooksStore();
  const [checked, setChecked] = useState(() => preselectedStores(bookStores, userStores));
  const [size, setSize] = useState<number | null>(storeResultSize);
  const [saving, setSaving] = useState(false);
  const all = bookStores.length > 0 && checked.length === bookStores.length;

  const save = async () => {
    setSaving(true);
    const result = await saveStoreChoice(checked, size ?? DEFAULT_RESULT_SIZE, { post: postStores, fail });
    setSaving(false);
    if (!result.ok) return;
    const chosen = bookStores.filter((s) => checked.includes(s.id));
    useFindBooksStore.setState({ userStores: chosen, storeResultSize: result.size });
    writeCachedStores({ bookStores, usersStores: chosen, storeResultSize: result.size });
    onDone();
  };

  return (
    <div className="store-settings" data-testid="store-settings">
      <Checkbox
        checked={all}
        indeterminate={checked.length > 0 && !all}
        onChange={(e) => setChecked(e.target.checked ? bookStores.map((s) => s.id) : [])}
      >
        <span data-testid="store-settings-all">
          <Trans i18n={i18n} i18nKey="find_books_stores_selected" values={{ count: checked.length }} components={{ bold: <strong /> }} />
        </span>
      </Checkbox>
      <div className="store-settings-list">
        {bookStores.map((store) => (
          <Checkbox
            key={store.id}
            checked={checked.includes(store.id)}
            onChange={(e) => setChecked(e.target.checked ? [...checked, store.id] : checked.filter((id) => id !== store.id))}
          >
            {store.name}
          </Checkbox>
        ))}
      </div>
      <label className="store-settings-size">
        {t('find_books_results_per_store')}
        <InputNumber min={1} max={100} value={size} onChange={(v) => setSize(v)} onBlur={() => size === null && setSize(DEFAULT_RESULT_SIZE)} data-testid="store-settings-size" />
      </label>
      <Button type="primary" disabled={checked.length === 0} loading={saving} onClick={() => void save()} data-testid="store-settings-save">
        {t('common_save')}
      </Button>
    </div>
  );
}

export function StoreSettings() {
  const { t } = useT();
  const [open, setOpen] = useState(false);
  const count = useFindBooksStore((s) => s.userStores.length);
  return (
    <Popover open={open} onOpenChange={setOpen} trigger="click" destroyOnHidden content={<SettingsPanel onDone={() => setOpen(false)} />}>
      <Button data-testid="store-settings-open">
        {t('find_books_store_settings')} · {count}
      </Button>
    </Popover>
  );
}
