// Names shared by the float widget and the main window.
export { default as textLogo } from '@/assets/text-logo.svg'

export const FloatWidgetEvent = {
  send: 'float-widget:send',
  cancelSend: 'float-widget:cancel-send',
  sendProgress: 'float-widget:send-progress',
  sendResult: 'float-widget:send-result',
  closed: 'float-widget:closed',
} as const

export const floatWidgetVisibleKey = 'float-widget-visible'
