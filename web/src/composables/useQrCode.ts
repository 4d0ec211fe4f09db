import { ref, watch, type Ref } from 'vue'
import QRCodeStyling from 'qr-code-styling'
import logo from '@/assets/logo.svg'

export interface QrCodeOptions {
  data: Ref<string | undefined>
  container: Ref<HTMLElement | null | undefined>
  size?: number
  dark?: Ref<boolean>
}

export function qrCodeOptions(data: string, size: number) {
  return {
    type: 'svg' as const,
    width: size,
    height: size,
    margin: 0,
    data,
    image: logo,
    qrOptions: { errorCorrectionLevel: 'H' as const },
    imageOptions: { margin: 6, imageSize: 0.32, hideBackgroundDots: true, crossOrigin: 'anonymous' },
    dotsOptions: { type: 'rounded' as const, color: '#1e293b' },
    cornersSquareOptions: { type: 'extra-rounded' as const, color: '#0066ff' },
    cornersDotOptions: { type: 'dot' as const, color: '#0066ff' },
    backgroundOptions: { color: '#ffffff' },
  }
}

// Draws a QR code into the container, again whenever the data (or the theme flag) changes.
export function useQrCode({ data, container, size = 200, dark }: QrCodeOptions) {
  const ready = ref(false)
  let code: QRCodeStyling | undefined

  const render = () => {
    const element = container.value
    if (!data.value || !element) return
    element.innerHTML = ''
    code = new QRCodeStyling(qrCodeOptions(data.value, size))
    code.append(element)
    ready.value = true
  }
  const reset = () => {
    code = undefined
    ready.value = false
  }

  watch(dark ? [data, container, dark] : [data, container], render)
  return { ready, render, reset }
}
