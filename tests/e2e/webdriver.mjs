// A small W3C WebDriver client over fetch: just what the end-to-end tests
// use against WebKitWebDriver (sessions, elements, keys, scripts, screenshots).

const ELEMENTO = 'element-6066-11e4-a52e-4f735466cecf';

export class ErroreWebDriver extends Error {
  constructor(metodo, percorso, stato, corpo) {
    const v = corpo && corpo.value;
    const codice = v && v.error ? v.error : 'http ' + stato;
    super(`${metodo} ${percorso}: ${codice}${v && v.message ? ': ' + v.message : ''}`);
    this.codice = codice;
  }
}

export class WebDriver {
  constructor(porta, { timeoutMs = 30000 } = {}) {
    this.base = `http://127.0.0.1:${porta}`;
    this.timeoutMs = timeoutMs;
    this.sessione = null;
  }

  async richiesta(metodo, percorso, corpo) {
    const risposta = await fetch(this.base + percorso, {
      method: metodo,
      headers: corpo === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: corpo === undefined ? undefined : JSON.stringify(corpo),
      signal: AbortSignal.timeout(this.timeoutMs),
    });
    const testo = await risposta.text();
    let json = null;
    try {
      json = testo === '' ? null : JSON.parse(testo);
    } catch {
      throw new ErroreWebDriver(metodo, percorso, risposta.status, { value: { error: 'risposta non JSON', message: testo } });
    }
    if (!risposta.ok) throw new ErroreWebDriver(metodo, percorso, risposta.status, json);
    return json ? json.value : null;
  }

  s(percorso) {
    if (!this.sessione) throw new Error('nessuna sessione WebDriver');
    return `/session/${this.sessione}${percorso}`;
  }

  async pronto() {
    const v = await this.richiesta('GET', '/status');
    return v && v.ready !== false;
  }

  async apri(capacita) {
    const v = await this.richiesta('POST', '/session', { capabilities: { alwaysMatch: capacita } });
    this.sessione = v.sessionId;
    return v;
  }

  async chiudiSessione() {
    if (!this.sessione) return;
    const id = this.sessione;
    this.sessione = null;
    await this.richiesta('DELETE', `/session/${id}`);
  }

  async trova(css) {
    const v = await this.richiesta('POST', this.s('/element'), { using: 'css selector', value: css });
    return v[ELEMENTO];
  }

  async clic(css) {
    await this.richiesta('POST', this.s(`/element/${await this.trova(css)}/click`), {});
  }

  async svuota(css) {
    await this.richiesta('POST', this.s(`/element/${await this.trova(css)}/clear`), {});
  }

  async scrivi(css, testo) {
    await this.richiesta('POST', this.s(`/element/${await this.trova(css)}/value`), { text: testo });
  }

  // Presses keys as a keyboard does, through WebDriver's key actions: each
  // item is one key, or a list of keys held down together (Shift-Tab).
  async tasti(...tasti) {
    const azioni = [];
    for (const t of tasti) {
      const insieme = [].concat(t);
      for (const k of insieme) azioni.push({ type: 'keyDown', value: k });
      for (const k of [...insieme].reverse()) azioni.push({ type: 'keyUp', value: k });
    }
    await this.richiesta('POST', this.s('/actions'), { actions: [{ type: 'key', id: 'tastiera', actions: azioni }] });
  }

  // Types text key by key.
  async digita(testo) {
    await this.tasti(...testo);
  }

  async testo(css) {
    return this.richiesta('GET', this.s(`/element/${await this.trova(css)}/text`));
  }

  async attivo(css) {
    return this.richiesta('GET', this.s(`/element/${await this.trova(css)}/enabled`));
  }

  // Runs a function body in the page; `return` gives the value back.
  async esegui(script, ...args) {
    return this.richiesta('POST', this.s('/execute/sync'), { script, args });
  }

  async schermata() {
    return Buffer.from(await this.richiesta('GET', this.s('/screenshot')), 'base64');
  }

  // Polls a page expression until it is truthy; returns its value.
  async aspetta(espressione, { timeoutMs = 15000, ogniMs = 100, cosa = espressione } = {}) {
    const fine = Date.now() + timeoutMs;
    let ultimo;
    for (;;) {
      ultimo = await this.esegui(`return (${espressione});`);
      if (ultimo) return ultimo;
      if (Date.now() > fine) throw new Error(`tempo scaduto aspettando ${cosa} (ultimo valore: ${JSON.stringify(ultimo)})`);
      await new Promise((r) => setTimeout(r, ogniMs));
    }
  }
}
