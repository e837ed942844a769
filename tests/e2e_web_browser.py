#!/usr/bin/python3
# A caller in a real browser: Debian's headless chromium, driven through
# chromium-driver, opens tbqhost's web page, gives a name, plays a few
# answers by key presses (one as a phone's on-screen keyboard sends it),
# and the test reads the screen from xterm.js's buffer: the title box, a
# question, a judgement. A screenshot shows the box's colours. A telnet
# caller is on the host meanwhile. At a desktop's size, a phone's held
# upright and one held on its side the screen is as large as fits (upright
# the 80 columns take the width; on its side the rows take the height and
# the status line stays small), with no scrollbar beside it, and a phone's
# keyboard types; TBQ_WEB_SCREENSHOTS=DIR keeps the three pictures there.
# The page has an icon of its own. Leaving the page mid-question ends the
# door and frees the node; coming back to it calls again; the host's
# goodbye shows the page's closing message. No page errors, no policy
# violations, nothing fetched from elsewhere.
# Arguments: the door binary, the build directory, the source directory.
import io
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from PIL import Image  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from webhost import fail, start  # noqa: E402

host = start(nodes=2)

options = webdriver.ChromeOptions()
options.binary_location = '/usr/bin/chromium'
for argument in ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                 '--window-size=1000,760', '--no-first-run', '--disable-extensions',
                 '--disable-background-networking', '--disable-component-update']:
    options.add_argument(argument)
options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
browser = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
browser.set_script_timeout(10)


def screen():
    return browser.execute_script(
        'if (!window.tbq) return [];'
        'const b = tbq.term.buffer.active, lines = [];'
        'for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));'
        'return lines;')


def cursor_line():
    return browser.execute_script('const b = tbq.term.buffer.active; return b.baseY + b.cursorY;')


# Waits until the text is on the screen at or below the line; the line it is on.
def see(text, below=0, seconds=30):
    until = time.time() + seconds
    while time.time() < until:
        lines = screen()
        for number in range(below, len(lines)):
            if text in lines[number]:
                return number
        time.sleep(0.05)
    fail(f'the page never showed {text!r}; the screen was:\n' + '\n'.join(screen()))


def press(keys):
    webdriver.ActionChains(browser).send_keys(keys).perform()


# A key as a phone's on-screen keyboard gives it: a keydown with no key
# code (229) and the character as text input, in one task as a keyboard's
# commit reaches the page. xterm.js takes such a key from the text area
# after the keydown's task; the text sent as a DevTools command of its own
# could come after that look (a round trip of the test's, long under load)
# and the key would be lost.
def tap(key):
    browser.execute_script(
        'const area = document.activeElement;'
        'const event = (type) => area.dispatchEvent(new KeyboardEvent(type,'
        ' {key: "Unidentified", keyCode: 229, which: 229, bubbles: true, cancelable: true}));'
        'event("keydown");'
        'document.execCommand("insertText", false, arguments[0]);'
        'event("keyup");', key)


# Answers the question on the screen and waits for the judgement below it.
# The door drops keys that come before it waits for them, so a key with no
# judgement within five seconds is sent again.
def answer(send, key, judgement):
    prompt = see('TALLOWBY]? ', cursor_line() - 1)
    for _ in range(3):
        send(key)
        until = time.time() + 5
        while time.time() < until:
            if any(judgement in line for line in screen()[prompt:]):
                return prompt
            time.sleep(0.05)
    fail(f'no {judgement!r} after {key!r}; the screen was:\n' + '\n'.join(screen()))


# The page at a size, as a phone's browser shows it when `mobile`.
def resize(width, height, mobile):
    browser.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
        'width': width, 'height': height, 'deviceScaleFactor': 2 if mobile else 1, 'mobile': mobile})
    until = time.time() + 10
    while browser.execute_script('return [innerWidth, innerHeight]') != [width, height]:
        if time.time() > until:
            fail(f'the page is not {width}x{height} but {browser.execute_script("return [innerWidth, innerHeight]")}')
        time.sleep(0.05)
    time.sleep(0.3)  # the page's resize handler


# The sizes the page gives its parts, in CSS pixels.
def layout():
    return browser.execute_script(
        'const box = (e) => { const r = e.getBoundingClientRect(); return {left: r.left, top: r.top,'
        ' width: r.width, height: r.height, bottom: r.bottom}; };'
        'const bar = document.querySelector("#terminal .xterm-scrollable-element > .scrollbar.vertical");'
        'return {font: parseFloat(getComputedStyle(document.querySelector("#terminal .xterm-rows")).fontSize),'
        ' screen: box(document.querySelector("#terminal .xterm-screen")),'
        ' terminal: box(document.getElementById("terminal")), status: box(document.getElementById("status")),'
        ' bar: bar ? box(bar).width : 0, page: [document.documentElement.scrollWidth,'
        ' document.documentElement.scrollHeight], scrolled: tbq.term.buffer.active.baseY};')


# Each size: what must hold of the layout there.
SIZES = {
    'desktop': (1000, 760, False, lambda l, w, h: l['font'] >= 14 and l['screen']['width'] >= 0.9 * w),
    'upright': (390, 844, True, lambda l, w, h: l['screen']['width'] >= 0.95 * w and l['font'] >= 7.5),
    'sideways': (844, 390, True, lambda l, w, h: l['screen']['height'] >= 0.9 * h and l['status']['height'] <= 16
                 and l['font'] >= 12),
}


def check_sizes():
    pictures = os.environ.get('TBQ_WEB_SCREENSHOTS')
    for name, (width, height, mobile, holds) in SIZES.items():
        resize(width, height, mobile)
        shown = layout()
        fits = shown['screen']['left'] >= 0 and shown['screen']['width'] <= width and \
            shown['status']['bottom'] <= height and shown['page'] == [width, height]
        if not fits or not holds(shown, width, height):
            fail(f'at the {name} size ({width}x{height}) the page is laid out as {shown}')
        if shown['bar'] > 0 or shown['terminal']['width'] > shown['screen']['width'] + 1:
            fail(f'a scrollbar strip beside the screen at the {name} size: {shown}')
        print(f'{name} {width}x{height}: font {shown["font"]} px, screen {shown["screen"]["width"]:.0f}x'
              f'{shown["screen"]["height"]:.0f}, status line {shown["status"]["height"]:.0f} px high')
        if pictures:
            picture = Image.open(io.BytesIO(browser.get_screenshot_as_png())).convert('RGB')
            picture.quantize(colors=64, method=Image.Quantize.FASTOCTREE).save(os.path.join(pictures, f'web-{name}.png'), optimize=True)


def logon(name):
    see('What is your name? ')
    press(name)
    # Enter as the phone's keyboard sends it: a real key event.
    browser.execute_cdp_cmd('Input.dispatchKeyEvent', {'type': 'rawKeyDown', 'windowsVirtualKeyCode': 13,
                                                       'key': 'Enter', 'code': 'Enter', 'text': '\r'})
    browser.execute_cdp_cmd('Input.dispatchKeyEvent', {'type': 'keyUp', 'windowsVirtualKeyCode': 13,
                                                       'key': 'Enter', 'code': 'Enter'})
    see('[y/n] ')
    press('y')
    see('Your choice: ')


try:
    browser.get(host.url)
    see('node 1')
    if not browser.execute_script('return document.activeElement.classList.contains("xterm-helper-textarea")'):
        fail('the terminal does not have the keyboard focus')
    if browser.execute_script('return [tbq.term.cols, tbq.term.rows]') != [80, 25]:
        fail('the screen is not 80x25')
    logon('Web Tess')

    # A telnet caller at the same time gets the other node.
    telnet = socket.create_connection(('127.0.0.1', host.telnet_port), timeout=10)
    heard = b''
    while b'What is your name? ' not in heard:
        heard += telnet.recv(4096)
    if b'node 2' not in heard:
        fail(f'the telnet caller did not get node 2: {heard!r}')
    telnet.sendall(b'Tom Telnet\r')

    press('p')
    see('Do you want ANSI/GRAPHICS?')
    lines = screen()
    title = [line for line in lines if '║' in line and 'QUOMBLEDASH TRIVIA' in line]
    if not title or not any(line.strip().startswith('╚') and line.strip().endswith('╝') for line in lines):
        fail('no title box on the screen:\n' + '\n'.join(lines))
    picture = Image.open(io.BytesIO(browser.get_screenshot_as_png())).convert('RGB')
    colours = picture.getcolors(1 << 20) or []
    counts = {colour: count for count, colour in colours}
    if len(colours) < 8 or counts.get((0, 0, 0), 0) > 0.97 * picture.width * picture.height:
        fail(f'the screenshot is blank: {len(colours)} colours')
    # The title box's yellow and the list's light green, as the door's
    # ESC[1;33m and ESC[1;32m show on a PC.
    for name, colour in {'yellow': (255, 255, 85), 'light green': (85, 255, 85)}.items():
        if counts.get(colour, 0) < 200:
            fail(f'the screenshot shows no {name} {colour}: {counts.get(colour, 0)} pixels')

    press('y')
    at = answer(press, '1', 'You are right!')
    question = [line for line in screen()[at - 8:at + 1] if 'Which answer is right in question' in line]
    if not question or not any('<1> The first' in line for line in screen()[at - 8:at + 1]):
        fail('no question on the screen:\n' + '\n'.join(screen()))
    answer(tap, '1', 'You are right!')
    answer(press, '2', 'Sorry')
    # A phone held upright, its keyboard typing the answer.
    resize(390, 844, True)
    answer(tap, '1', 'You are right!')
    see('TALLOWBY]? ', cursor_line() - 1)
    if layout()['scrolled'] == 0:
        fail('the screen has not scrolled: a scrollbar would not show yet')
    check_sizes()
    browser.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})

    shot = os.environ.get('TBQ_WEB_SCREENSHOT')
    if shot:
        browser.save_screenshot(shot)

    # Leaving the page mid-question hangs up: the door ends, the node is free.
    browser.get('about:blank')
    host.wait_log(r'^visit node=1 caller="Web Tess" .* exit=0 answers=4 ended=dropped$')
    host.wait_log(r'^call node=1 caller="Web Tess" .* ended=caller dropped the line in the door$')
    # Back to the page: a new call, on the node just freed.
    browser.back()
    see('node 1')
    logon('Web Again')

    # The telnet caller played alongside and leaves.
    telnet.sendall(b'n')
    telnet.sendall(b'g')
    while telnet.recv(4096):
        pass
    telnet.close()
    host.wait_log(r'^call node=2 caller="Tom Telnet" .* ended=goodbye$')

    press('t')
    see('Your choice: ', cursor_line())
    press('g')
    see('Goodbye, Web Again. Call again!')
    see('Disconnected. Reload to call again.')
    if browser.find_element('id', 'status').text != 'Disconnected. Reload to call again.':
        fail('the page does not say the call has ended')
    host.wait_log(r'^call node=1 caller="Web Again" .* ended=goodbye$')

    # Nothing went wrong on the page, and nothing came from elsewhere.
    problems = [entry['message'] for entry in browser.get_log('browser') if entry['level'] in ('SEVERE', 'WARNING')]
    if problems:
        fail('the page met problems:\n' + '\n'.join(problems))
    # The page's icon, and the one a browser asks for without being told.
    icons = browser.execute_async_script(
        'const done = arguments[arguments.length - 1];'
        'Promise.all([document.querySelector("link[rel=icon]").href, "/favicon.ico"].map((url) =>'
        ' fetch(url).then((r) => r.text().then((t) => [r.status, r.headers.get("content-type"), t.length]))))'
        '.then(done, (e) => done(String(e)));')
    if any(not isinstance(icon, list) or icon[0] != 200 or icon[1] != 'image/svg+xml' for icon in icons):
        fail(f'the page has no icon of its own: {icons}')
    elsewhere = browser.execute_script(
        'return performance.getEntriesByType("resource").map(e => e.name)'
        '.filter(n => !n.startsWith(location.origin) && !n.startsWith("ws://" + location.host))')
    if elsewhere:
        fail(f'the page fetched from elsewhere: {elsewhere}')
    print('a web caller played, dropped mid-question, called again and said goodbye beside a telnet caller')
finally:
    browser.quit()
    host.close()
