#!/usr/bin/env python3
"""Writes the icon set, the device icons, the file-type icons and the logos under src/assets/.

The drawings are simple line glyphs of our own; run again after changing one here."""
import os

root = os.path.join(os.path.dirname(__file__), '..', 'src', 'assets')

def write(path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w') as f:
        f.write(text.strip() + '\n')

def glyph(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" '
            'stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' + body + '</svg>')

shapes = {
    'chevron-left': '<path d="M15 6l-6 6 6 6"/>',
    'chevron-right': '<path d="M9 6l6 6-6 6"/>',
    'x': '<path d="M6 6l12 12M18 6L6 18"/>',
    'x-sm': '<path d="M8 8l8 8M16 8l-8 8"/>',
    'search': '<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>',
    'send': '<path d="M4 12l16-8-6 16-2-6-8-2z"/>',
    'receive': '<path d="M12 4v12M6 11l6 6 6-6M4 20h16"/>',
    'file': '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/>',
    'image': '<rect x="3" y="5" width="18" height="14" rx="2"/><circle cx="9" cy="10" r="2"/><path d="M21 16l-5-5-9 8"/>',
    'video': '<rect x="3" y="6" width="13" height="12" rx="2"/><path d="M16 10l5-3v10l-5-3"/>',
    'text': '<path d="M5 6h14M5 10h14M5 14h10M5 18h8"/>',
    'link': '<path d="M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1"/><path d="M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1"/>',
    'edit': '<path d="M4 20h4L19 9l-4-4L4 16z"/>',
    'info': '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.5"/>',
    'key': '<circle cx="8" cy="14" r="4"/><path d="M11 11l8-8M16 6l3 3"/>',
    'user': '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
    'pin': '<path d="M9 3h6l-1 6 3 3H7l3-3zM12 12v9"/>',
    'pin-off': '<path d="M9 3h6l-1 6 3 3H7l3-3zM12 12v9M3 3l18 18"/>',
    'unbind': '<path d="M9 15l-2 2a3 3 0 0 1-4-4l2-2M15 9l2-2a3 3 0 0 1 4 4l-2 2M8 4v2M4 8h2M16 20v-2M20 16h-2"/>',
    'website': '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>',
    'all': '<rect x="4" y="4" width="7" height="7"/><rect x="13" y="4" width="7" height="7"/><rect x="4" y="13" width="7" height="7"/><rect x="13" y="13" width="7" height="7"/>',
    '404': '<path d="M3 3l18 18"/><path d="M6 3h8l4 4v8M18 21H6V6"/>',
    'burn-after-reading': '<path d="M12 3c1 4 6 6 6 11a6 6 0 0 1-12 0c0-3 2-5 3-6 0 2 1 3 2 3 0-3-1-5 1-8z"/>',
    'clipboard-send': '<rect x="5" y="4" width="14" height="17" rx="2"/><path d="M9 4V2h6v2M9 13h6M13 10l3 3-3 3"/>',
    'send-error': '<circle cx="12" cy="12" r="9"/><path d="M12 7v6M12 16.5v.5"/>',
    'send-loading': '<path d="M12 3a9 9 0 1 0 9 9"/>',
    'send-success': '<circle cx="12" cy="12" r="9"/><path d="M8 12l3 3 5-6"/>',
    'timer-10s': '<circle cx="12" cy="13" r="8"/><path d="M12 9v4l2 2M10 2h4"/>',
    'timer-30s': '<circle cx="12" cy="13" r="8"/><path d="M12 9v4l3 1M10 2h4"/>',
    'timer-90s': '<circle cx="12" cy="13" r="8"/><path d="M12 9v4l-3 2M10 2h4"/>',
    'action/devices-search': '<rect x="3" y="4" width="12" height="9" rx="1"/><path d="M7 17h4"/><circle cx="17" cy="16" r="3"/><path d="M21 20l-2-2"/>',
    'action/face-to-face': '<circle cx="7" cy="8" r="3"/><circle cx="17" cy="8" r="3"/><path d="M2 20a5 5 0 0 1 10 0M12 20a5 5 0 0 1 10 0"/>',
    'action/help': '<circle cx="12" cy="12" r="9"/><path d="M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 1-1 1.7M12 16.5v.5"/>',
    'action/history': '<path d="M3 12a9 9 0 1 0 3-6.7L3 8"/><path d="M3 3v5h5M12 7v5l3 2"/>',
    'action/qr': '<rect x="3" y="3" width="7" height="7"/><rect x="14" y="3" width="7" height="7"/><rect x="3" y="14" width="7" height="7"/><path d="M14 14h3v3M21 14v7h-7"/>',
    'action/radar-2': '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="5"/><path d="M12 12l6-6"/>',
    'action/radar': '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="4"/><circle cx="12" cy="12" r="1"/>',
    'action/settings': '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2"/>',
    'action/share': '<circle cx="6" cy="12" r="3"/><circle cx="18" cy="6" r="3"/><circle cx="18" cy="18" r="3"/><path d="M8.7 10.7l6.6-3.4M8.7 13.3l6.6 3.4"/>',
    'action/update': '<path d="M20 12a8 8 0 1 1-2.3-5.7L20 9"/><path d="M20 4v5h-5"/>',
    'nav/chat': '<path d="M4 5h16v11H9l-5 4z"/>',
    'nav/devices': '<rect x="2" y="4" width="14" height="10" rx="1"/><rect x="17" y="8" width="5" height="12" rx="1"/><path d="M6 18h6"/>',
    'nav/favorites': '<path d="M12 3l2.8 5.8 6.2.9-4.5 4.4 1 6.2L12 17.4l-5.5 2.9 1-6.2L3 9.7l6.2-.9z"/>',
    'nav/history': '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>',
    'nav/settings': '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-2.9 1.2V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-2.9-1.2l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1A1.7 1.7 0 0 0 3 14H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.2-2.9l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1A1.7 1.7 0 0 0 10 3V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 2.9 1.2l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1A1.7 1.7 0 0 0 21 10h0a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>',
    'nav/transfer': '<path d="M4 8h14l-4-4M20 16H6l4 4"/>',
}
setting_shapes = {
    'alert-circle': shapes['send-error'],
    'alert-triangle': '<path d="M12 3l10 18H2z"/><path d="M12 10v4M12 17.5v.5"/>',
    'badge': '<rect x="3" y="6" width="14" height="14" rx="3"/><circle cx="18" cy="6" r="3"/>',
    'bell': '<path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4z"/><path d="M10 21h4"/>',
    'browser': '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 9h18M7 6.5h.01M10 6.5h.01"/>',
    'circle-check': shapes['send-success'],
    'clipboard-sync': '<rect x="5" y="4" width="14" height="17" rx="2"/><path d="M9 4V2h6v2M9 12a3 3 0 0 1 5-2M15 15a3 3 0 0 1-5 2"/>',
    'clipboard': '<rect x="5" y="4" width="14" height="17" rx="2"/><path d="M9 4V2h6v2"/>',
    'clock': shapes['nav/history'],
    'copy': '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V4H4v12h4"/>',
    'device-desktop': '<rect x="3" y="4" width="18" height="12" rx="1"/><path d="M8 20h8M12 16v4"/>',
    'download': '<path d="M12 4v11M7 10l5 5 5-5M4 20h16"/>',
    'eye-off': '<path d="M3 3l18 18M10.6 6.1A9 9 0 0 1 21 12a15 15 0 0 1-2.4 3.2M6.6 6.6A15 15 0 0 0 3 12a9 9 0 0 0 11.3 5.6"/>',
    'file-text': shapes['file'] + '<path d="M9 13h6M9 17h6"/>',
    'files': '<path d="M8 3h7l4 4v11H8z"/><path d="M5 7v14h10"/>',
    'float-widget': '<circle cx="12" cy="12" r="6"/><circle cx="12" cy="12" r="2"/>',
    'folder': '<path d="M3 6h6l2 2h10v11H3z"/>',
    'gauge': '<path d="M4 18a9 9 0 1 1 16 0"/><path d="M12 14l4-5"/>',
    'info-circle': shapes['info'],
    'language': '<path d="M4 5h8M8 3v2M6 5c0 4 3 7 6 8M11 5c-1 4-4 7-7 8"/><path d="M13 21l4-9 4 9M14.5 18h5"/>',
    'layout-topbar': '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 9h18"/>',
    'lock-open': '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 7.5-2"/>',
    'lock': '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
    'message': shapes['nav/chat'],
    'network': '<rect x="9" y="3" width="6" height="5"/><rect x="3" y="16" width="6" height="5"/><rect x="15" y="16" width="6" height="5"/><path d="M12 8v4M6 16v-4h12v4"/>',
    'palette': '<path d="M12 3a9 9 0 0 0 0 18c1 0 2-1 1.5-2s0-2 1.5-2h2a4 4 0 0 0 4-4 9 9 0 0 0-9-10z"/><circle cx="8" cy="10" r="1"/><circle cx="12" cy="7" r="1"/><circle cx="16" cy="10" r="1"/>',
    'pencil': shapes['edit'],
    'plug': '<path d="M9 3v5M15 3v5M6 8h12v3a6 6 0 0 1-12 0zM12 17v4"/>',
    'refresh': shapes['action/update'],
    'route': '<circle cx="6" cy="18" r="2"/><circle cx="18" cy="6" r="2"/><path d="M8 18h7a3 3 0 0 0 0-6H9a3 3 0 0 1 0-6h7"/>',
    'settings': shapes['action/settings'],
    'shield-lock': '<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"/><rect x="9.5" y="11" width="5" height="4"/><path d="M10.5 11V9.5a1.5 1.5 0 0 1 3 0V11"/>',
    'trash': '<path d="M4 7h16M9 7V4h6v3M6 7l1 14h10l1-14"/>',
}
for name, body in setting_shapes.items():
    shapes['setting/' + name] = body

for name, body in shapes.items():
    write(f'icons/{name}.svg', glyph(body))

# Device icons: black drawings on a transparent ground (the dark theme inverts them).
def device(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" fill="none" stroke="#000" '
            'stroke-width="3" stroke-linecap="round" stroke-linejoin="round">' + body + '</svg>')

phone = '<rect x="20" y="6" width="24" height="52" rx="5"/>'
tablet = '<rect x="12" y="6" width="40" height="52" rx="5"/>'
laptop = '<rect x="12" y="14" width="40" height="28" rx="2"/><path d="M6 48h52l-4-6H10z"/>'
desktop = '<rect x="8" y="10" width="48" height="32" rx="2"/><path d="M24 54h16M32 42v12"/>'
apple = '<path d="M32 22c2-3 4-4 6-4M28 26c-4 0-6 3-6 7 0 5 3 9 6 9 1.5 0 2.5-1 4-1s2.5 1 4 1c3 0 6-4 6-9 0-4-2-7-6-7-1.5 0-2.5 1-4 1s-2.5-1-4-1z" stroke-width="2"/>'
win = '<path d="M23 20h8v8h-8zM33 20h8v8h-8zM23 30h8v8h-8zM33 30h8v8h-8z" stroke-width="2"/>'
android = '<path d="M27 30a5 5 0 0 1 10 0v6H27zM29 25l-2-3M35 25l2-3" stroke-width="2"/>'
harmony = '<circle cx="32" cy="30" r="7" stroke-width="2"/><path d="M28 30h8" stroke-width="2"/>'
home = '<path d="M29 52h6" stroke-width="2"/>'
devices = {
    'desktop_mac': desktop + apple,
    'desktop_windows': desktop + win,
    'laptop_mac': laptop + '<g transform="translate(0,-2) scale(1)">' + apple.replace('stroke-width="2"', 'stroke-width="2" transform="translate(0,-2)"') + '</g>',
    'laptop_windows': laptop + '<path d="M27 22h5v5h-5zM33 22h5v5h-5zM27 28h5v5h-5zM33 28h5v5h-5z" stroke-width="2"/>',
    'linux': desktop + '<path d="M28 20c0-3 8-3 8 0v6l3 6-3 4h-8l-3-4 3-6z" stroke-width="2"/>',
    'phone_android': phone + android + home,
    'phone_harmony': phone + harmony + home,
    'phone_iphone': phone + apple.replace('stroke-width="2"', 'stroke-width="2" transform="translate(0,-2)"') + home,
    'tablet_android': tablet + android + home,
    'tablet_harmony': tablet + harmony + home,
    'tablet_ios': tablet + apple + home,
    'macmini': '<rect x="6" y="24" width="52" height="16" rx="4"/><circle cx="48" cy="32" r="1.5"/>',
}
for name, body in devices.items():
    write(f'devices/{name}.svg', device(body))

# File-type icons: a page of the kind's colour with a folded corner, some with letters.
def page(color, letters=None, gradient=False):
    fill = 'url(#g)' if gradient else color
    defs = ('<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#94A3B8"/>'
            '<stop offset="1" stop-color="#475569"/></linearGradient></defs>') if gradient else ''
    label = (f'<text x="20" y="33" font-family="Arial, sans-serif" font-size="9" font-weight="700" '
             f'fill="#fff" text-anchor="middle">{letters}</text>') if letters else ''
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40">' + defs +
            f'<path d="M8 2h17l9 9v25a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z" fill="{fill}"/>'
            '<path d="M25 2v7a2 2 0 0 0 2 2h7z" fill="#fff" fill-opacity=".45"/>' + label + '</svg>')

kinds = {
    'word': ('#53B7F4', 'W'), 'excel': ('#53D39C', 'X'), 'ppt': ('#F98950', 'P'), 'pdf': ('#FF7878', 'PDF'),
    'image': ('#FFCF63', None), 'video': ('#8B72F7', None), 'audio': ('#FF5E7A', None),
    'archive': ('#AB7AFF', 'ZIP'), 'text': ('#64B5F6', 'TXT'), 'code': ('#7C8AE6', '&lt;/&gt;'),
    'apk': ('#7ECB5A', 'APK'), 'ipa': ('#5AC8FA', 'IPA'), 'md': ('#49B4BB', 'Md'), 'dmg': ('#8E9DAA', 'DMG'),
    'exe': ('#4A9FE5', 'EXE'), 'json': ('#FFB74D', '{ }'), 'link': ('#1976D2', 'URL'),
}
for name, (color, letters) in kinds.items():
    write(f'filetypes/{name}.svg', page(color, letters))
write('filetypes/file.svg', page(None, None, gradient=True))

write('logo.svg', '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024"><rect width="1024" height="1024" rx="224" fill="#0066ff"/>'
      '<path d="M192 560a320 320 0 0 1 640 0z" fill="#fff"/><path d="M512 560v208a64 64 0 0 1-128 0" fill="none" stroke="#fff" stroke-width="56" stroke-linecap="round"/></svg>')
write('text-logo.svg', '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024"><text x="512" y="580" font-family="Arial, sans-serif" '
      'font-size="200" font-weight="700" fill="#0066ff" text-anchor="middle">Ombrelin</text></svg>')
print(len(shapes), 'icons,', len(devices), 'device icons,', len(kinds) + 1, 'file-type icons')
