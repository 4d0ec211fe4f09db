import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import StatusChip from './StatusChip.vue'


afterEach(() => {
  document.body.innerHTML = ''
})

const mountChip = (props: Record<string, unknown>) => mount(StatusChip, { props, global: { plugins: [ElementPlus] }, attachTo: document.body })
const card = () => document.querySelector('[data-test="status-card"]')!

describe('status chip', () => {
  it.each([
    [{ localIP: '10.0.0.2', localIPs: ['10.0.0.2', '172.16.0.9'] }, ['10.0.0.2', '172.16.0.9']],
    [{ localIP: '10.0.0.2' }, ['10.0.0.2']],
    [{}, ['0.0.0.0']],
  ])('%o lists the addresses %j in its card', async (props, addresses) => {
    const wrapper = mountChip({ text: 'Home', ...props })
    await flushPromises()
    expect([...document.querySelectorAll('[data-test="own-ip"] div')].map((row) => row.textContent)).toEqual(addresses)
    expect(card().textContent).toContain('38890')
    wrapper.unmount()
  })

  it('names the network, else Wi-Fi, and offers the QR code and the own details', async () => {
    const wrapper = mountChip({ text: '', deviceInfo: { name: 'This PC' } })
    await flushPromises()
    expect(card().textContent).toContain('Wi-Fi')
    ;(document.querySelector('[data-test="status-card-qr"]') as HTMLElement).click()
    await wrapper.get('.status-chip__self').trigger('click')
    expect(wrapper.emitted('show-qr-dialog')).toHaveLength(1)
    expect(wrapper.emitted('open-self-details')).toHaveLength(1)
    wrapper.unmount()
  })

  it('shows no own-device button without the record', async () => {
    const wrapper = mountChip({ status: 'syncing', text: 'Home' })
    expect(wrapper.find('.status-chip__self').exists()).toBe(false)
    expect(wrapper.get('[data-test="status-chip"]').classes()).toContain('is-syncing')
    wrapper.unmount()
  })
})
