// Moved to @/composables/useQrCode; this name stays for the pages that still import it from here.
export { qrCodeOptions, useQrCode, type QrCodeOptions } from '@/composables/useQrCode'
