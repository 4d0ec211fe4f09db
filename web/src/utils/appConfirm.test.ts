import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { appConfirm } from './appConfirm'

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

  it('rejects with "cancel" when closed by Escape, and removes everything it added to the page', async () => {
    const before = new Set(document.body.children)
    const added = () => [...document.body.children].filter((child) => !before.has(child))
    const result = expect(appConfirm('确定删除')).rejects.toBe('cancel')
    await nextTick()
    await nextTick()
    expect(added().length).toBeGreaterThan(0)
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))
    await settleDialog()
    await result
    await vi.waitFor(() => expect(added()).toEqual([]), { timeout: 5000, interval: 20 })
  })
})
