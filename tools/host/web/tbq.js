// The board's screen in the browser: an 80x25 PC text screen (xterm.js with
// the PC's sixteen colours) on a WebSocket to the host, which sends what
// the board writes as UTF-8 and takes the keys typed here.
'use strict';

(() => {
  const kCols = 80, kRows = 25;
  // The PC's colours in ANSI order: black, red, green, brown, blue,
  // magenta, cyan, light grey, then the bright ones. Bold text takes the
  // bright colour, as the door's ESC[1m means on a PC.
  const kPalette = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  // Keys go in messages the host accepts (it refuses longer ones).
  const kKeysPerMessage = 256;

  const status = document.getElementById('status');

  // The largest font (in quarter pixels) at which the 80 columns and 25 rows
  // fit the room the page leaves them: measured on the terminal itself, so
  // that it holds for the font as the browser draws it.
  function fit(term) {
    const main = document.querySelector('main');
    const style = getComputedStyle(main);
    const width = main.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const height = main.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom) -
        status.offsetHeight - parseFloat(getComputedStyle(status).marginTop);
    const screen = document.querySelector('#terminal .xterm-screen');
    const fits = (size) => {
      term.options.fontSize = size;
      const box = screen.getBoundingClientRect();
      return box.width <= width && box.height <= height;
    };
    let low = 16, high = 160;  // in quarter pixels: 4 px fits, 40 px is more than any screen needs
    while (high - low > 1) {
      const middle = Math.floor((low + high) / 2);
      if (fits(middle / 4)) low = middle; else high = middle;
    }
    fits(low / 4);
  }

  async function start() {
    await document.fonts.load('16px "TBQ Mono"').catch(() => {});
    const term = new Terminal({
      cols: kCols, rows: kRows, scrollback: 1000,
      fontFamily: '"TBQ Mono", monospace', fontSize: 16, lineHeight: 1,
      fontWeight: 'normal', fontWeightBold: 'normal', drawBoldTextInBrightColors: true,
      theme: kPalette, cursorBlink: true, allowProposedApi: false,
    });
    term.open(document.getElementById('terminal'));
    term.focus();
    fit(term);
    window.addEventListener('resize', () => fit(term));

    const url = new URL('call', window.location.href);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(url, 'tbq');
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => { status.textContent = 'Connected. Type on the board\'s screen.'; };
    socket.onmessage = (event) => term.write(new Uint8Array(event.data));
    socket.onclose = () => {
      const message = 'Disconnected. Reload to call again.';
      term.write('\r\n\x1b[0;1;37m' + message + '\x1b[0m');
      status.textContent = message;
      term.options.cursorBlink = false;
    };
    term.onData((keys) => {
      if (socket.readyState !== WebSocket.OPEN) return;
      const chars = Array.from(keys);
      for (let i = 0; i < chars.length; i += kKeysPerMessage) socket.send(chars.slice(i, i + kKeysPerMessage).join(''));
    });
    // Leaving the page hangs up at once, so the node is free; coming back
    // to it (back or forward) calls again.
    window.addEventListener('pagehide', () => socket.close());
    window.addEventListener('pageshow', (event) => { if (event.persisted) window.location.reload(); });
    // A tap anywhere brings the keyboard up on a phone.
    document.body.addEventListener('click', () => term.focus());
    window.tbq = { term, socket };
  }

  start();
})();
