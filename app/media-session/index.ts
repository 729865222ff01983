// The read-aloud panel's media session and menu-bar subtitle hooks.
export { useTTSMediaSession, useMenuSubtitle, type MediaSessionInput, type MenuSubtitleInput } from './hooks.ts';
export { sendsMediaCommands } from './calls.ts';
