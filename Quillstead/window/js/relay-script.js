(function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.velto;
  if (!handler) return;
  var doc = document;
  function send(name, detail) {
    doc.dispatchEvent(new CustomEvent(name, detail === undefined ? undefined : { detail: detail }));
  }
  doc.addEventListener('velto-relay-probe', function () { send('velto-relay-here'); }, true);
  doc.addEventListener('velto-relay-request', function (e) {
    var request;
    try { request = JSON.parse(String(e.detail)); } catch (x) { return; }
    if (!request || typeof request.id !== 'number') return;
    var record = JSON.stringify({
      top: window.top === window,
      scheme: String(location.protocol).replace(/:$/, ''),
      host: String(location.hostname),
      body: request.body === undefined ? null : request.body
    });
    handler.postMessage(record).then(function (json) {
      send('velto-relay-reply', JSON.stringify({ id: request.id, json: String(json) }));
    }, function (error) {
      var text = error && error.message !== undefined ? error.message : String(error);
      send('velto-relay-reply', JSON.stringify({ id: request.id, error: String(text) }));
    });
  }, true);
  send('velto-relay-here');

  // A person's link out of this document. When the page starts another load of its own right
  // after, the link's load is dropped before the app hears of it, so the app learns of the link
  // here, once the click's default action has gone ahead (a page's handler may prevent it).
  if (window.top !== window) return;
  function target(a) {
    if (a.target) return a.target;
    var base = doc.querySelector('base[target]');
    return base ? base.target : '';
  }
  window.addEventListener('click', function (e) {
    if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href], area[href]') : null;
    if (!a || !/^(|_self|_top|_parent)$/i.test(target(a))) return;
    var url = String(a.href);
    if (!/^https?:/i.test(url) || a.hostname === location.hostname) return;
    setTimeout(function () {
      if (e.defaultPrevented) return;
      handler.postMessage(JSON.stringify({
        top: true,
        scheme: String(location.protocol).replace(/:$/, ''),
        host: String(location.hostname),
        leaving: url
      })).catch(function () {});
    }, 0);
  }, true);
})();
