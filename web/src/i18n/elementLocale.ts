import { computed } from 'vue'
import en from 'element-plus/es/locale/lang/en.mjs'
import zhTw from 'element-plus/es/locale/lang/zh-tw.mjs'
import zhCn from 'element-plus/es/locale/lang/zh-cn.mjs'
import { language } from './useLanguage'

// Element Plus's own texts in the page's language (the main window passes it to the library).
export function elementLocale() {
  const resolved = language.resolvedLanguage.value
  return resolved === 'en' ? en : resolved === 'zh-TW' ? zhTw : zhCn
}

export const elementLocaleRef = computed(elementLocale)
