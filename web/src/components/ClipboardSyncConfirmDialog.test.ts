import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import ClipboardSyncConfirmDialog from './ClipboardSyncConfirmDialog.vue'

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

// A parent like the dashboard's: it closes the dialog itself after a confirmation.
function mountWithParent() {
  const open = ref(true)
  const events: string[] = []
  const Parent = defineComponent(() => () =>
    h(ClipboardSyncConfirmDialog, {
      modelValue: open.value,
      'onUpdate:modelValue': (value: boolean) => (open.value = value),
      onConfirm: () => {
        events.push('confirm')
        open.value = false
      },
      onCancel: () => events.push('cancel'),
    }),
  )
  wrapper = mount(Parent, { attachTo: document.body })
  return { open, events }
}

const button = (name: string) => document.querySelector<HTMLButtonElement>(`.clipboard-confirm__${name}`)

describe('ClipboardSyncConfirmDialog', () => {
  it('shows the three risks with their bold middles', async () => {
    mountWithParent()
    await nextTick()
    const bold = [...document.querySelectorAll('.clipboard-confirm__points strong')].map((item) => item.textContent)
    expect(bold).toEqual(['所有文本内容', '密码、账号、验证码', '您本人的安全设备'])
    expect(document.querySelector('.clipboard-confirm__title')?.textContent).toBe('开启剪贴板同步')
  })

  it.each([
    ['cancel', ['cancel']],
    ['ok', ['confirm', 'cancel']],
  ])('pressing %s closes the dialog and reports %j', async (name, expected) => {
    const { open, events } = mountWithParent()
    await nextTick()
    button(name)!.click()
    await vi.waitFor(() => expect(events).toEqual(expected))
    expect(open.value).toBe(false)
  })
})
