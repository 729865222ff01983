// The shelf header's add menu and its text dialog.
export { AddMenu, type AddMenuProps } from './AddMenu.tsx';
export { PasteTextDialog, type PasteTextDialogProps } from './PasteTextDialog.tsx';
export { cleanPastedText, cutToUnits, insertPaste, textFile, titleOfText, TEXT_LIMIT_UNITS } from './text-rules.ts';
