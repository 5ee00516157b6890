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
})();
