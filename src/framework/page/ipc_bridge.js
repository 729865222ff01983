// window.ipc.postMessage for the main world of the top frame. The shell's
// message handler lives in a separate script world that only the top frame
// gets (ipc_relay.js). The texts cross over as events on an element that is
// not in the document, so no listener of the page hears them (they carry
// the invoke key). Both sides meet on it once, at document start, before
// any page script runs; whichever of the two scripts runs first waits for
// the other.
(function () {
  'use strict';
  if (window.ipc) return;
  // Taken now, before page scripts could replace them.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const unlisten = uncurry(EventTarget.prototype.removeEventListener);
  const append = uncurry(Node.prototype.appendChild);
  const detach = uncurry(Node.prototype.removeChild);
  const hasAttribute = uncurry(Element.prototype.hasAttribute);
  const Custom = CustomEvent;
  const Text = String;
  const doc = document;
  const channel = doc.createElement('folivox-ipc');

  function meet() {
    const parent = doc.documentElement || doc;
    append(parent, channel);
    try {
      dispatch(channel, new Custom('__folivox_ipc_channel__', { __proto__: null, bubbles: true }));
    } finally {
      detach(parent, channel);
    }
    return hasAttribute(channel, 'data-connected');
  }

  // Without a prototype, a getter the page puts on Object.prototype for an
  // option the event reads never sees the dictionary that holds the text.
  function send(text) {
    dispatch(channel, new Custom('__folivox_ipc__', { __proto__: null, detail: text }));
  }

  // Texts posted before the relay is there wait for it, in order.
  let waiting = null;
  if (!meet()) {
    waiting = [];
    const ready = function () {
      unlisten(doc, '__folivox_ipc_ready__', ready, true);
      if (!meet()) return;
      const held = waiting;
      waiting = null;
      for (let i = 0; i < held.length; i += 1) send(held[i]);
    };
    listen(doc, '__folivox_ipc_ready__', ready, true);
  }

  function postMessage(text) {
    if (waiting) {
      waiting[waiting.length] = Text(text);
      return;
    }
    send(Text(text));
  }
  Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: postMessage }) });
})();
