#pragma once
// The scripts of the IPC bridge.
//
// page_world: injected into every frame at document start. It defines
// window.__TESSARYN_IPC__ and hands each call to the bridge world through an
// event on the top document. A frame that cannot reach the top document
// (another origin) has no way to the native side, and its calls are refused
// here. Same-origin subframes use the top frame's bridge.
//
// bridge_world: injected into the top frame only, in an isolated script world
// that page scripts cannot reach. It attaches the document's own address and
// posts the call to the native message handler, which exists only there.

namespace webshell::detail {

inline constexpr const char* bridge_world_name = "tessaryn-bridge";
inline constexpr const char* bridge_handler_name = "tessaryn";
inline constexpr const char* bridge_event_name = "__tessaryn_ipc__";

inline constexpr const char* page_world_script = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__TESSARYN_IPC__")) return;
  const refuse = (cmd) => Promise.reject(`Command ${cmd} not allowed by ACL`);
  let bridge = null;
  if (window !== window.top) {
    try { bridge = window.top.__TESSARYN_IPC__ || null; } catch (_) { bridge = null; }
    if (!bridge) {
      const callbacks = new Map();
      let next = 1;
      bridge = Object.freeze({
        invoke: (cmd) => refuse(cmd),
        registerCallback: (fn) => { const id = next++; callbacks.set(id, fn); return id; },
        unregisterCallback: (id) => { callbacks.delete(id); },
        __call: () => {},
      });
    }
  } else {
    const callbacks = new Map();
    const dispatch = EventTarget.prototype.dispatchEvent.bind(document);
    const Custom = CustomEvent;
    const stringify = JSON.stringify;
    let next = 1;
    const registerCallback = (fn, once = false) => {
      const id = next++;
      callbacks.set(id, (data) => {
        if (once) callbacks.delete(id);
        return fn(data);
      });
      return id;
    };
    const unregisterCallback = (id) => { callbacks.delete(id); };
    const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
      let error = 0;
      const callback = registerCallback((value) => { callbacks.delete(error); resolve(value); }, true);
      error = registerCallback((message) => { callbacks.delete(callback); reject(message); }, true);
      dispatch(new Custom("__tessaryn_ipc__", {
        detail: stringify({ cmd, callback, error, payload: args }),
      }));
    });
    const __call = (id, data) => {
      const fn = callbacks.get(id);
      if (fn) fn(data);
    };
    bridge = Object.freeze({ invoke, registerCallback, unregisterCallback, __call });
  }
  Object.defineProperty(window, "__TESSARYN_IPC__", { value: bridge, enumerable: false });
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest("[data-tessaryn-drag-region]")) return;
    const cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    bridge.invoke(cmd).catch(() => {});
  });
})();)JS";

inline constexpr const char* bridge_world_script = R"JS(
document.addEventListener("__tessaryn_ipc__", (e) => {
  if (typeof e.detail !== "string") return;
  window.webkit.messageHandlers.tessaryn.postMessage(
    JSON.stringify({ url: document.location.href, message: e.detail }));
}, true);
)JS";

}  // namespace webshell::detail
