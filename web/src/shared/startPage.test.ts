import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { startPage } from './startPage'
import { language, t } from '@/i18n/useLanguage'

// A page whose native side never tells the system locale.
function silentBridge() {
  const sent: unknown[][] = []
  const ipcRenderer = {
    invoke: () => new Promise(() => {}),
    send: (...args: unknown[]) => void sent.push(args),
    on: () => {},
  }
  ;(window as unknown as { electron: unknown }).electron = { ipcRenderer }
  return sent
}

describe('startPage', () => {
  afterEach(() => {
    document.body.innerHTML = ''
    window.localStorage.clear()
    language.currentLanguage.value = 'system'
  })

  it('paints the first frame in the stored language', () => {
    const sent = silentBridge()
    window.localStorage.setItem('app-settings', JSON.stringify({ language: 'en' }))
    document.body.innerHTML = '<div id="app"></div>'
    const firstFrames: string[] = []
    const Root = defineComponent({
      setup: () => () => {
        const text = t('确定')
        firstFrames.push(text)
        return h('p', text)
      },
    })
    startPage(Root)
    expect(firstFrames[0]).toBe('OK')
    expect(document.querySelector('#app p')?.textContent).toBe('OK')
    expect(sent).toContainEqual(['app-language-updated', 'en'])
  })
})
