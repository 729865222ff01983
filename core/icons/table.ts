// Every icon the pages draw, by name. A drawing is a react-icons component or
// a picture of ours under public/; nothing else draws icons, so no page can
// fall back to a class or a glyph that no font or style sheet provides.
import type { IconType } from 'react-icons';
import {
  IoAddCircleOutline,
  IoArrowBack,
  IoArrowDown,
  IoArrowForward,
  IoArrowUp,
  IoBookmarkOutline,
  IoChatbubbleEllipsesOutline,
  IoCheckmark,
  IoCheckmarkCircleOutline,
  IoChevronDown,
  IoChevronForward,
  IoClose,
  IoCloudUploadOutline,
  IoCopyOutline,
  IoCreateOutline,
  IoDocumentOutline,
  IoDocumentTextOutline,
  IoEllipsisHorizontal,
  IoFolderOpenOutline,
  IoFolderOutline,
  IoHeadsetOutline,
  IoHeart,
  IoHeartOutline,
  IoImageOutline,
  IoLanguageOutline,
  IoLibraryOutline,
  IoListOutline,
  IoLogInOutline,
  IoLogoGoogle,
  IoMailOutline,
  IoPause,
  IoPersonCircleOutline,
  IoPersonOutline,
  IoPinOutline,
  IoPlay,
  IoPlaySkipBack,
  IoPlaySkipForward,
  IoReaderOutline,
  IoRefresh,
  IoReloadOutline,
  IoRemove,
  IoSearchOutline,
  IoSettingsOutline,
  IoShareSocialOutline,
  IoSparkles,
  IoSparklesOutline,
  IoTextOutline,
  IoThumbsDown,
  IoThumbsDownOutline,
  IoThumbsUp,
  IoThumbsUpOutline,
  IoTrashOutline,
  IoVolumeHighOutline,
  IoWarning,
} from 'react-icons/io5';
import { MdCelebration, MdKeyboardDoubleArrowLeft, MdKeyboardDoubleArrowRight, MdOutlineRecordVoiceOver } from 'react-icons/md';
import { VscChromeClose, VscChromeMaximize, VscChromeMinimize, VscChromeRestore } from 'react-icons/vsc';

/** A picture of ours, served from public/. */
export interface Picture {
  src: string;
}

export type Drawing = IconType | Picture;

export const ICONS = {
  // the application's mark, the same in both themes
  logo: { src: '/logo.svg' },

  // the library's navigation
  shelf: IoLibraryOutline,
  search: IoSearchOutline,
  notes: IoReaderOutline,
  voice: MdOutlineRecordVoiceOver,
  settings: IoSettingsOutline,
  feedback: IoChatbubbleEllipsesOutline,
  'sign-in': IoLogInOutline,
  'sidebar-collapse': MdKeyboardDoubleArrowLeft,
  'sidebar-expand': MdKeyboardDoubleArrowRight,
  person: IoPersonOutline,
  'person-circle': IoPersonCircleOutline,
  mail: IoMailOutline,

  // shelf menus and marks
  'import-file': IoFolderOpenOutline,
  'input-text': IoCreateOutline,
  'new-category': IoAddCircleOutline,
  'google-drive': IoLogoGoogle,
  rename: IoCreateOutline,
  edit: IoCreateOutline,
  move: IoFolderOutline,
  share: IoShareSocialOutline,
  pin: IoPinOutline,
  cover: IoImageOutline,
  delete: IoTrashOutline,
  upload: IoCloudUploadOutline,
  more: IoEllipsisHorizontal,
  warning: IoWarning,
  check: IoCheckmark,
  'check-circle': IoCheckmarkCircleOutline,
  sync: IoRefresh,
  retry: IoReloadOutline,
  rotate: IoReloadOutline,
  'zoom-out': IoRemove,
  close: IoClose,
  celebrate: MdCelebration,

  // the window's own title bar
  'window-minimize': VscChromeMinimize,
  'window-maximize': VscChromeMaximize,
  'window-restore': VscChromeRestore,
  'window-close': VscChromeClose,

  // the reader
  back: IoArrowBack,
  forward: IoArrowForward,
  'arrow-up': IoArrowUp,
  'arrow-down': IoArrowDown,
  'chevron-down': IoChevronDown,
  'chevron-right': IoChevronForward,
  toc: IoListOutline,
  bookmark: IoBookmarkOutline,
  'note-list': IoDocumentTextOutline,
  'font-and-layout': IoTextOutline,
  'pdf-file': IoDocumentOutline,
  'text-file': IoDocumentTextOutline,
  'ai-layout': IoSparklesOutline,
  sparkle: IoSparkles,
  assistant: IoSparklesOutline,
  translate: IoLanguageOutline,
  speak: IoVolumeHighOutline,
  listen: IoHeadsetOutline,
  play: IoPlay,
  pause: IoPause,
  'skip-back': IoPlaySkipBack,
  'skip-forward': IoPlaySkipForward,
  favorite: IoHeart,
  'favorite-outline': IoHeartOutline,
  copy: IoCopyOutline,
  'thumbs-up': IoThumbsUp,
  'thumbs-up-outline': IoThumbsUpOutline,
  'thumbs-down': IoThumbsDown,
  'thumbs-down-outline': IoThumbsDownOutline,
} satisfies Record<string, Drawing>;

export type IconName = keyof typeof ICONS;

export const isIconName = (name: string): name is IconName => Object.hasOwn(ICONS, name);

export const isPicture = (drawing: Drawing): drawing is Picture => typeof drawing === 'object';
