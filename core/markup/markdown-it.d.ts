declare module 'markdown-it' {
  interface MarkdownItOptions {
    html?: boolean;
    breaks?: boolean;
    linkify?: boolean;
  }
  interface BlockToken {
    level: number;
    nesting: number;
    map: [number, number] | null;
  }
  export default class MarkdownIt {
    constructor(options?: MarkdownItOptions);
    render(source: string): string;
    block: { parse(source: string, md: MarkdownIt, env: object, tokens: BlockToken[]): void };
  }
}
