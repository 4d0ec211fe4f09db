import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { ElTooltip } from 'element-plus'
import AppTooltip from './AppTooltip.vue'
import { tooltipOf } from '@/test/tooltip'

afterEach(() => {
  document.body.innerHTML = ''
})

const mountTip = () =>
  mount(
    {
      components: { AppTooltip },
      template: `<div><AppTooltip content="Send" placement="top"><button type="button" class="send">go</button></AppTooltip><button type="button" class="next">next</button></div>`,
    },
    { attachTo: document.body },
  )

describe('app tooltip', () => {
  it('leaves its child as it stands, making the tooltip only when the child is first pointed at, then shows it at each pointing', async () => {
    const wrapper = mountTip()
    expect(wrapper.findAllComponents(ElTooltip)).toHaveLength(0)
    const child = wrapper.get('button.send')
    expect(child.classes()).toContain('el-tooltip__trigger')
    expect(child.element.nextElementSibling?.classList.contains('next')).toBe(true)

    expect(await tooltipOf(child)).toBe('Send')
    expect(wrapper.findAllComponents(ElTooltip)).toHaveLength(1)
    expect(await tooltipOf(child)).toBe('Send')
    wrapper.unmount()
  })

  it('follows its child when the list that draws it is replaced', async () => {
    const wrapper = mount(
      {
        components: { AppTooltip },
        props: { items: { type: Array, required: true } },
        template: `<div><AppTooltip v-for="(item, index) in items" :key="index" :content="item.name"><span class="item">{{ item.name }}</span></AppTooltip></div>`,
      },
      { props: { items: [{ name: 'a' }, { name: 'b' }] }, attachTo: document.body },
    )
    expect(wrapper.findAll('.item').map((item) => item.text())).toEqual(['a', 'b'])
    await wrapper.setProps({ items: [{ name: 'c' }, { name: 'd' }] })
    expect(wrapper.findAll('.item').map((item) => item.text())).toEqual(['c', 'd'])
    wrapper.unmount()
  })

  it('is made by the focus too, without showing', async () => {
    const wrapper = mountTip()
    await wrapper.get('button.send').trigger('focusin')
    expect(wrapper.findAllComponents(ElTooltip)).toHaveLength(1)
    expect([...document.querySelectorAll<HTMLElement>('.app-tooltip-popper')].filter((popper) => popper.style.display !== 'none')).toHaveLength(0)
    wrapper.unmount()
  })
})
