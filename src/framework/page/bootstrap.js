// Defines the framework's internal page object: the callback registry, the
// command entry, event dispatch and the conversion-hook key. Runs first in the
// top frame of the main web view; the transport script adds postMessage.
(function () {
  'use strict';
  if (window.__FOLIVOX_INTERNALS__) return;

  const callbacks = new Map();
  const internals = {};

  function define(name, value) {
    Object.defineProperty(internals, name, { value: value, enumerable: true });
  }

  function freshId() {
    const words = new Uint32Array(1);
    let id;
    do {
      crypto.getRandomValues(words);
      id = words[0];
    } while (id === 0 || callbacks.has(id));
    return id;
  }

  function transformCallback(callback, once) {
    const id = freshId();
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id);
      if (typeof callback === 'function') callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) callback(data);
  }

  // Byte answers are fetched once from the app origin and handed over as a
  // Uint8Array; a failed fetch rejects the call.
  function runBytesCallback(id, errorId, url) {
    fetch(url)
      .then(function (response) {
        if (!response.ok) throw new Error('byte answer unavailable (' + response.status + ')');
        return response.arrayBuffer();
      })
      .then(
        function (buffer) {
          runCallback(id, new Uint8Array(buffer));
        },
        function (failure) {
          runCallback(errorId, String((failure && failure.message) || failure));
        },
      );
  }

  function invoke(cmd, payload, options) {
    return new Promise(function (resolve, reject) {
      const callback = transformCallback(function (value) {
        unregisterCallback(error);
        resolve(value);
      }, true);
      const error = transformCallback(function (value) {
        unregisterCallback(callback);
        reject(value);
      }, true);
      try {
        internals.postMessage({
          cmd: cmd,
          callback: callback,
          error: error,
          payload: payload === undefined ? {} : payload,
          options: options,
        });
      } catch (failure) {
        unregisterCallback(callback);
        unregisterCallback(error);
        reject(failure);
      }
    });
  }

  // listeners: [[listenerId, handlerCallbackId], ...]
  function dispatchEvent(event, payload, listeners) {
    for (const [id, handler] of listeners) {
      runCallback(handler, { event: event, id: id, payload: payload });
    }
  }

  define('toIpcKey', '__FOLIVOX_TO_IPC__');
  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('runBytesCallback', runBytesCallback);
  define('invoke', invoke);
  define('dispatchEvent', dispatchEvent);
  Object.defineProperty(window, '__FOLIVOX_INTERNALS__', { value: internals });
})();
