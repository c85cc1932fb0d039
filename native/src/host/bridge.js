// Injected by the host before the page's own script: the page API.
// Every call travels as one JSON text through the "quarn" script message
// handler; the host answers with {"ok": RESULT} or {"err": "MESSAGE"}.
(function () {
  'use strict';
  var handler = window.webkit.messageHandlers.quarn;
  var post = handler.postMessage.bind(handler);
  var parse = JSON.parse;
  var stringify = JSON.stringify;

  function send(message) {
    var text;
    try {
      text = stringify(message);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(text).then(function (answer) {
      var reply = parse(answer);
      if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
      return reply.ok;
    }, function (e) {
      throw String(e && e.message ? e.message : e);
    });
  }

  var api = Object.freeze({
    comando: function (nome, argomenti) {
      return send({ comando: String(nome), argomenti: argomenti === undefined ? {} : argomenti });
    },
    finestra: Object.freeze({
      chiudi: function () { return send({ finestra: 'chiudi' }); }
    })
  });
  Object.defineProperty(window, '__QUARN__', {
    value: api, writable: false, enumerable: false, configurable: false
  });
})();
