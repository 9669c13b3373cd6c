// Reports the first paint of the top-level page to the benchmark's loopback
// listener: after the load event and two animation frames, one request with
// performance.now() (ms since the navigation started). Called with the
// listener's URL.
((report) => {
  if (window.top !== window) return;
  const send = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    const t = performance.now();
    const page = encodeURIComponent(location.href);
    fetch(`${report}?event=paint&t=${t}&page=${page}`, { mode: "no-cors", cache: "no-store" })
      .catch(() => {});
  }));
  if (document.readyState === "complete") send();
  else addEventListener("load", send, { once: true });
})
