// Injected by the host before the page's own script: the page API.
// Every call travels as one JSON text through the "quarn" script message
// handler; the host answers with {"ok": RESULT} or {"err": "MESSAGE"}.
// Progress events come the other way: the host calls __QUARN_EVENTO__ with
// one JSON text {"comando": NAME, "righe": [LINE, ...]}, which carries text
// only and reaches nothing native.
(function () {
  'use strict';
  var handler = window.webkit.messageHandlers.quarn;
  var post = handler.postMessage.bind(handler);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var isArray = Array.isArray;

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

  // Progress listeners, each in its own record so that subscribing the same
  // function twice gives two independent subscriptions. The list is never
  // changed in place, only replaced, and plain loops walk it: the page's own
  // script cannot change how they run.
  var listeners = [];

  function subscribe(callback) {
    if (typeof callback !== 'function') throw new TypeError('progresso vuole una funzione');
    var record = { callback: callback };
    var grown = [];
    for (var i = 0; i < listeners.length; i++) grown[i] = listeners[i];
    grown[grown.length] = record;
    listeners = grown;
    return function unsubscribe() {
      var kept = [];
      for (var k = 0; k < listeners.length; k++) {
        if (listeners[k] !== record) kept[kept.length] = listeners[k];
      }
      listeners = kept;
    };
  }

  function deliver(text) {
    var event;
    try {
      event = parse(String(text));
    } catch (e) {
      return;
    }
    if (!event || typeof event.comando !== 'string' || !isArray(event.righe)) return;
    var lines = event.righe;
    for (var i = 0; i < lines.length; i++) {
      if (typeof lines[i] !== 'string') continue;
      // The listeners of this moment: one that unsubscribes or subscribes
      // another while being called changes the next line's round.
      var round = listeners;
      for (var j = 0; j < round.length; j++) {
        try {
          round[j].callback({ comando: event.comando, riga: lines[i] });
        } catch (e) {
          // A failing listener neither stops the others nor reaches the host.
        }
      }
    }
  }

  var api = Object.freeze({
    comando: function (nome, argomenti) {
      return send({ comando: String(nome), argomenti: argomenti === undefined ? {} : argomenti });
    },
    progresso: subscribe,
    finestra: Object.freeze({
      chiudi: function () { return send({ finestra: 'chiudi' }); }
    })
  });
  Object.defineProperty(window, '__QUARN__', {
    value: api, writable: false, enumerable: false, configurable: false
  });
  Object.defineProperty(window, '__QUARN_EVENTO__', {
    value: deliver, writable: false, enumerable: false, configurable: false
  });
})();
