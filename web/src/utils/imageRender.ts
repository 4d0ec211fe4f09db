// Draws an image, rotated about its centre, on a canvas the size of the rotated bounding box and
// gives it as a PNG data URL; zoom and offsets are not applied. A failed load gives none, and so
// does a canvas the image has tainted (a picture from another origin cannot be read back): the
// caller then copies or saves by file path.
export function rotatedBox(width: number, height: number, degrees: number): { width: number; height: number } {
  const radians = (degrees * Math.PI) / 180
  const cos = Math.abs(Math.cos(radians))
  const sin = Math.abs(Math.sin(radians))
  return { width: Math.round(width * cos + height * sin), height: Math.round(width * sin + height * cos) }
}

export function loadImage(url: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image()
    image.crossOrigin = 'anonymous'
    image.onload = () => resolve(image)
    image.onerror = () => resolve(null)
    image.src = url
  })
}

export function drawRotated(image: CanvasImageSource & { naturalWidth: number; naturalHeight: number }, degrees: number, doc: Document = document): string | null {
  const { naturalWidth: w, naturalHeight: h } = image
  const box = rotatedBox(w, h, degrees)
  const canvas = doc.createElement('canvas')
  canvas.width = box.width
  canvas.height = box.height
  const context = canvas.getContext('2d')
  if (!context) return null
  try {
    context.translate(box.width / 2, box.height / 2)
    context.rotate((degrees * Math.PI) / 180)
    context.drawImage(image, -w / 2, -h / 2)
    return canvas.toDataURL('image/png')
  } catch (error) {
    console.warn('[ImageRender] Canvas cannot be read back, falling back to the file:', error)
    return null
  }
}

export async function renderImageDataUrl(url: string, degrees: number): Promise<string | null> {
  const image = await loadImage(url)
  return image ? drawRotated(image, degrees) : null
}
