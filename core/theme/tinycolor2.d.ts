declare module 'tinycolor2' {
  interface Instance {
    darken(amount?: number): Instance;
    lighten(amount?: number): Instance;
    desaturate(amount?: number): Instance;
    setAlpha(alpha: number): Instance;
    analogous(results?: number, slices?: number): Instance[];
    triad(): Instance[];
    toHexString(): string;
    toRgbString(): string;
    isValid(): boolean;
  }
  function tinycolor(color: string): Instance;
  export default tinycolor;
}
