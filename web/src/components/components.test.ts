import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import ProgressRing from './ProgressRing.vue'
import SvgIcon from './SvgIcon.vue'
import { appConfirm } from '@/utils/appConfirm'
import { iconDrawings } from '@/assets/icons'

describe('ProgressRing', () => {
  it.each([
    [150, 0, '150%'],
    [50, 0.5, '50%'],
    [-20, 1, '-20%'],
    [undefined, 1, '0%'],
  ])('progress %s draws %s of the dash offset and shows %s', (progress, fraction, label) => {
    const wrapper = mount(ProgressRing, { props: { progress, size: 46, stroke: 3 } })
    const bar = wrapper.find('.progress-ring__bar')
    const circumference = 2 * Math.PI * 21.5
    expect(Number(bar.attributes('stroke-dashoffset'))).toBeCloseTo(circumference * fraction)
    expect(wrapper.find('.progress-ring__centre').text()).toBe(label)
  })
})

describe('SvgIcon', () => {
  it('draws a known icon and leaves an unknown one empty', () => {
    expect(Object.keys(iconDrawings)).toHaveLength(79)
    expect(mount(SvgIcon, { props: { name: 'nav/chat' } }).html()).toContain('<svg')
    const unknown = mount(SvgIcon, { props: { name: '../../etc/passwd' } })
    expect(unknown.find('span.ms-icon').element.innerHTML).toBe('')
    expect(unknown.attributes('aria-hidden')).toBe('true')
  })
})

const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('.app-dialog-actions button')]
// The dialog leaves after its closing transition; a busy machine may take longer than the transition.
const settleDialog = async () => {
  await nextTick()
  await vi.waitFor(() => expect(buttons()).toHaveLength(0), { timeout: 5000, interval: 50 })
}

describe('appConfirm', () => {
  it('resolves with the box state when asked for it', async () => {
    const result = appConfirm('确定要删除这条消息吗？', '删除消息', { checkboxText: '同时删除本地文件', returnChecked: true })
    await nextTick()
    const [cancel, confirm] = buttons()
    expect(cancel!.textContent).toContain('取消')
    confirm!.click()
    await settleDialog()
    await expect(result).resolves.toBe(false)
  })

  it('resolves with nothing on confirm, rejects with "cancel" on cancel', async () => {
    const confirmed = appConfirm('确定删除', undefined, { hideCancel: true })
    await nextTick()
    expect(buttons()).toHaveLength(1)
    buttons()[0]!.click()
    await settleDialog()
    await expect(confirmed).resolves.toBeUndefined()

    const cancelled = expect(appConfirm('确定删除')).rejects.toBe('cancel')
    await nextTick()
    buttons()[0]!.click()
    await settleDialog()
    await cancelled
  })

  it('rejects with "cancel" when closed by Escape, and removes its container', async () => {
    const before = document.body.children.length
    const result = expect(appConfirm('确定删除')).rejects.toBe('cancel')
    await nextTick()
    await nextTick()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))
    await settleDialog()
    await result
    await new Promise((resolve) => setTimeout(resolve, 250))
    expect(document.body.children.length).toBeLessThanOrEqual(before + 1)
  })
})
