// Text from the service as React elements: the HTML is parsed inert and
// only allow-listed elements and attributes are rebuilt, so no script,
// handler, frame, form or remote resource ever reaches the app's document.
import { createElement, type MouseEvent, type ReactNode } from 'react';

export interface MarkupProfile {
  /** Elements rebuilt as they are; any other is unwrapped to its children. */
  elements: ReadonlySet<string>;
  /** Whether citation spans and http/https links keep their attributes. */
  attributes: boolean;
}

// Dropped together with everything inside them.
const DROPPED = new Set(
  'script style template iframe object embed svg math form input button textarea select img video audio link meta base noscript head title frame frameset picture source track canvas'.split(' '),
);

const ANSWER_ELEMENTS = 'p br strong b em i del s code pre blockquote ul ol li h1 h2 h3 h4 h5 h6 hr table thead tbody tr th td a span';

export const ANSWER_PROFILE: MarkupProfile = { elements: new Set(ANSWER_ELEMENTS.split(' ')), attributes: true };
export const DESCRIPTION_PROFILE: MarkupProfile = { elements: new Set(['p', 'br', 'span']), attributes: false };

const VOID = new Set(['br', 'hr']);
const SOURCE_ID = /^source-[A-Za-z0-9]{4}$/;

export interface RebuildOptions {
  /** Called with an absolute http/https address when a link is clicked. */
  onLink?(href: string): void;
  /** Called with the citation's source id when its number is clicked. */
  onCitation?(sourceId: string): void;
}

/** An absolute http/https address, else null. */
export function safeHttpUrl(value: string | null): string | null {
  if (!value) return null;
  try {
    const url = new URL(value.trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

function elementProps(el: Element, tag: string, key: string, profile: MarkupProfile, options: RebuildOptions): Record<string, unknown> | null {
  const props: Record<string, unknown> = { key };
  if (!profile.attributes) return props;
  if (tag === 'a') {
    const href = safeHttpUrl(el.getAttribute('href'));
    if (!href) return null;
    props.href = href;
    props.rel = 'noreferrer noopener';
    // The view itself never navigates: the shell's opener takes the address.
    props.onClick = (event: MouseEvent) => {
      event.preventDefault();
      options.onLink?.(href);
    };
  }
  if (tag === 'span') {
    const source = el.getAttribute('data-source');
    if (source && SOURCE_ID.test(source) && el.getAttribute('class') === 'source-index') {
      props['data-source'] = source;
      props.className = 'source-index';
      if (options.onCitation) props.onClick = () => options.onCitation!(source.slice('source-'.length));
    }
  }
  return props;
}

function rebuildChildren(parent: Node, path: string, profile: MarkupProfile, options: RebuildOptions): ReactNode[] {
  const out: ReactNode[] = [];
  parent.childNodes.forEach((node, index) => {
    const key = `${path}.${index}`;
    if (node.nodeType === 3) {
      out.push(node.textContent ?? '');
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    const tag = el.localName.toLowerCase();
    if (DROPPED.has(tag)) return;
    // Keys follow the source tree, so unwrapped children stay unique.
    const children = VOID.has(tag) ? [] : rebuildChildren(el, key, profile, options);
    if (!profile.elements.has(tag)) {
      out.push(...children);
      return;
    }
    const props = elementProps(el, tag, key, profile, options);
    // A link without a usable address keeps its text only.
    if (!props) out.push(...children);
    else out.push(VOID.has(tag) ? createElement(tag, props) : createElement(tag, props, ...children));
  });
  return out;
}

/** HTML text rebuilt as React nodes under `profile`. */
export function rebuildHtml(html: string, profile: MarkupProfile, options: RebuildOptions = {}): ReactNode[] {
  // DOMParser documents run no script and load nothing.
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
  return rebuildChildren(doc.body, 'm', profile, options);
}

/**
 * One click handler for a container of markup rebuilt without handlers:
 * it does what the elements' own would, from the attributes they keep, so
 * their elements can be shared between containers.
 */
export function markupClickHandler(options: RebuildOptions): (event: MouseEvent<HTMLElement>) => void {
  return (event) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const root = event.currentTarget;
    const citation = target.closest('span.source-index[data-source]');
    const source = citation && root.contains(citation) ? citation.getAttribute('data-source') : null;
    if (source && SOURCE_ID.test(source)) options.onCitation?.(source.slice('source-'.length));
    const link = target.closest('a');
    if (!link || !root.contains(link)) return;
    event.preventDefault();
    const href = safeHttpUrl(link.getAttribute('href'));
    if (href) options.onLink?.(href);
  };
}
