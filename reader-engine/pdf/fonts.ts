// The library registers a book's font faces in the document it is given and
// draws each page on a canvas in that page's own frame, where the app
// document's faces do not exist (glyphs come out as empty boxes). So the
// library gets this stand-in for the app document: every face it registers
// goes to the app document and to each page document that is drawing.

/** What the library uses of its document. */
export interface FontOwner {
  fonts: Pick<FontFaceSet, 'add' | 'delete'>;
  readonly body: HTMLElement;
  readonly documentElement: HTMLElement;
  readonly URL: string;
  readonly baseURI: string;
  createElement(name: string): HTMLElement;
  createElementNS(namespace: string, name: string): Element;
}

export class PageFonts {
  readonly #faces = new Set<FontFace>();
  readonly #pages = new Map<Document, number>();
  readonly owner: FontOwner;

  constructor(app: Document) {
    const fonts = {
      add: (face: FontFace) => {
        this.#faces.add(face);
        app.fonts.add(face);
        for (const page of this.#pages.keys()) addTo(page, face);
        return app.fonts;
      },
      delete: (face: FontFace) => {
        this.#faces.delete(face);
        for (const page of this.#pages.keys()) page.fonts.delete(face);
        return app.fonts.delete(face);
      },
    };
    this.owner = {
      fonts,
      get body() {
        return app.body;
      },
      get documentElement() {
        return app.documentElement;
      },
      get URL() {
        return app.URL;
      },
      get baseURI() {
        return app.baseURI;
      },
      createElement: (name) => app.createElement(name),
      createElementNS: (namespace, name) => app.createElementNS(namespace, name),
    };
  }

  /** Gives `page` every face so far and those registered until the answer is called. */
  attach(page: Document): () => void {
    for (const face of this.#faces) addTo(page, face);
    this.#pages.set(page, (this.#pages.get(page) ?? 0) + 1);
    return () => {
      const count = (this.#pages.get(page) ?? 1) - 1;
      if (count > 0) this.#pages.set(page, count);
      else this.#pages.delete(page);
    };
  }
}

function addTo(page: Document, face: FontFace) {
  try {
    page.fonts.add(face);
  } catch (error) {
    console.warn('PDF font face not available to its page:', error);
  }
}
