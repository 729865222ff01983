// The part of howler 2.2.4 that the voice samples and the sentence player use (howler ships no types).
declare module 'howler' {
  export interface HowlOptions {
    src: string | string[];
    html5?: boolean;
    format?: string[];
    onload?: () => void;
    onplay?: () => void;
    onend?: () => void;
    onstop?: () => void;
    onloaderror?: (id: number, error: unknown) => void;
    onplayerror?: (id: number, error: unknown) => void;
  }
  export class Howl {
    constructor(options: HowlOptions);
    play(): number;
    pause(): this;
    stop(): this;
    unload(): void;
    seek(): number;
    duration(): number;
    playing(): boolean;
  }
  export const Howler: unknown;
}
