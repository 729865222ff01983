// The shelf header's add menu: import files, text, a new category, and the
// drive import that only the web version offers.
import { useRef, useState } from 'react';
import { Button, Dropdown, Modal, type MenuProps } from 'antd';
import { Icon } from '@/core/icons';
import { FILE_ACCEPT_FORMATS } from '@/core/appService';
import { useAuth } from '@/core/auth';
import { openHttpUrl } from '@/core/bridge';
import { buildSettings } from '@/core/env';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { useEnv, useImport } from '@/core/startup';
import { PasteTextDialog } from './PasteTextDialog.tsx';

export interface AddMenuProps {
  /** A group is open on the shelf: no new category from here. */
  groupSelected: boolean;
  /** Opens the shelf's group name dialog. */
  onCreateGroup(): void;
}

export function AddMenu({ groupSelected, onCreateGroup }: AddMenuProps) {
  const { t } = useT();
  const { importFiles } = useImport();
  const { domestic } = useEnv();
  const { isGuest } = useAuth();
  const [textOpen, setTextOpen] = useState(false);
  const [modal, holder] = Modal.useModal();
  const picker = useRef<HTMLInputElement>(null);

  const openWebLibrary = () => {
    const fail = () => void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: t('common_operation_failed') });
    const url = buildSettings().webLibraryUrl;
    if (!url) return fail();
    openHttpUrl(url).catch(fail);
  };
  const items: MenuProps['items'] = [
    { key: 'file', icon: <Icon name="import-file" size={16} />, label: t('library_import_title') },
    { key: 'text', icon: <Icon name="input-text" size={16} />, label: t('library_input_text') },
    ...(groupSelected ? [] : [{ key: 'group', icon: <Icon name="new-category" size={16} />, label: t('library_collection_new') }]),
    ...(!domestic && !isGuest ? [{ type: 'divider' as const }, { key: 'googleDrive', icon: <Icon name="google-drive" size={16} />, label: 'Google Drive' }] : []),
  ];
  const onClick: MenuProps['onClick'] = ({ key }) => {
    if (key === 'file') picker.current?.click();
    else if (key === 'text') setTextOpen(true);
    else if (key === 'group') onCreateGroup();
    else if (key === 'googleDrive')
      modal.confirm({
        title: t('library_import_gdrive_web_title'),
        content: t('library_import_gdrive_web_content'),
        okText: t('library_import_gdrive_web_open'),
        onOk: openWebLibrary,
      });
  };
  return (
    <>
      {holder}
      <Dropdown menu={{ items, onClick }} trigger={['click']}>
        <Button type="primary" data-testid="library-add">
          {t('library_add')}
        </Button>
      </Dropdown>
      <input
        ref={picker}
        type="file"
        multiple
        hidden
        accept={FILE_ACCEPT_FORMATS}
        data-testid="library-add-files"
        onChange={(event) => {
          const files = [...(event.target.files ?? [])];
          event.target.value = '';
          if (files.length) void importFiles(files, { importType: 'select' });
        }}
      />
      <PasteTextDialog open={textOpen} onClose={() => setTextOpen(false)} />
    </>
  );
}
