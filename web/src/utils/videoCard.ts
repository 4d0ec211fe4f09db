// The drawn size of a video card: its own size scaled to fit the bounds, never above its own
// size, and at least 120 x 90 px; 200 x 150 px while the size is unknown.
export function videoCardSize(width: number | undefined, height: number | undefined, maxWidth: number, maxHeight: number) {
  if (!width || !height) return { width: 200, height: 150 }
  const scale = Math.min(maxWidth / width, maxHeight / height, 1)
  return { width: Math.max(120, Math.round(width * scale)), height: Math.max(90, Math.round(height * scale)) }
}

export function durationBadge(durationMs: number): string {
  const seconds = Math.round(durationMs / 1000)
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`
}
