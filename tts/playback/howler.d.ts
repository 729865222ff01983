// howler ships no types; the player reaches it only through sound.ts.
declare module 'howler' {
  export const Howl: unknown;
  export const Howler: unknown;
}
