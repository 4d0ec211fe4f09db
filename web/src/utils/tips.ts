import { h, type VNode } from 'vue'
import { ElMessage, type MessageHandler, type MessageOptions } from 'element-plus'
import { translateText } from '@/i18n/useLanguage'
import SvgIcon from '@/components/SvgIcon/SvgIcon.vue'

export type TipMessage = string | { title: string; subTitle?: string }
export type TipOptions = Omit<Partial<MessageOptions>, 'message' | 'type'>

function content(message: TipMessage): string | VNode {
  if (typeof message === 'string') return translateText(message)
  if (!message.subTitle) return translateText(message.title)
  return h('div', { class: 'tips-block', style: 'text-align:left;max-width:240px' }, [
    h('div', { style: 'font-weight:600;line-height:1.35' }, translateText(message.title)),
    h(
      'div',
      {
        title: message.subTitle,
        style: 'font-size:11px;opacity:.7;white-space:nowrap;overflow:hidden;text-overflow:ellipsis',
      },
      message.subTitle,
    ),
  ])
}

const show = (type: 'success' | 'error' | 'info' | 'warning') => (message: TipMessage, options: TipOptions = {}) =>
  ElMessage({ ...options, type, message: content(message) })

const amber = {
  dark: { color: '#fbbf24', background: 'rgba(41,15,0,0.88)', border: 'rgba(251,191,36,0.28)' },
  light: { color: '#d97706', background: '#fffbeb', border: '#fde68a' },
}

function celebrate(message: TipMessage, options: TipOptions = {}): MessageHandler {
  const handle = ElMessage({
    duration: 4000,
    ...options,
    icon: h(SvgIcon, { class: 'tips-party', name: 'glyph/party' }),
    customClass: ['el-message--celebrate', options.customClass].filter(Boolean).join(' '),
    message: content(message),
  })
  requestAnimationFrame(() => {
    const colours = document.documentElement.classList.contains('dark') ? amber.dark : amber.light
    for (const element of document.querySelectorAll<HTMLElement>('.el-message--celebrate')) {
      element.style.color = colours.color
      element.style.backgroundColor = colours.background
      element.style.borderColor = colours.border
      element.style.setProperty('--el-message-text-color', colours.color)
    }
  })
  return handle
}

export const tips = {
  success: show('success'),
  error: show('error'),
  info: show('info'),
  warning: show('warning'),
  celebrate,
}
