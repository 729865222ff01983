// Plugs the assistant into the reader: the header button, the "ai" drawer,
// the selection popup's Ask and the opening of citations.
import { installReaderHooks, installReaderSlot } from '../readerHooks.ts';
import { useReaderPanelStore } from '../store/panel.ts';
import { AssistantButton } from './AssistantButton.tsx';
import { LazyAssistantPanel } from './LazyAssistantPanel.tsx';
import { openCitationOnLoad } from './citationOpen.ts';

installReaderSlot('headerAssistant', AssistantButton);
installReaderSlot('aiDrawer', LazyAssistantPanel);
installReaderHooks({
  askAIBySelection: ({ bookKey, range, referenceExtends }) =>
    useReaderPanelStore.getState().openDrawer('ai', bookKey, { selectionText: range.toString(), referenceExtends }),
  openCitation: openCitationOnLoad,
});
