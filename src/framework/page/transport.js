(function () {
  const invokeKey = __INVOKE_KEY__;
  const internals = window.__FOLIVOX_INTERNALS__;
  const toIpcKey = internals.toIpcKey;

  // Maps become objects, byte buffers arrays of numbers, and objects with the
  // conversion hook whatever the hook returns; the result is replaced again.
  function replacer(key, value) {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === 'object' && toIpcKey in value) return value[toIpcKey]();
    return value;
  }

  // Every call leaves through the host message channel; the flag tells the
  // shell to answer by running script in the page.
  Object.defineProperty(internals, 'postMessage', {
    value: function (message) {
      const { cmd, callback, error, payload, options } = message;
      const text = JSON.stringify(
        {
          cmd,
          callback,
          error,
          payload,
          options: { ...options, ipcProtocolBlocked: true },
          __FOLIVOX_INVOKE_KEY__: invokeKey,
        },
        replacer,
      );
      window.ipc.postMessage(text);
    },
  });
})();
