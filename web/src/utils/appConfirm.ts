import { createApp, h, ref } from 'vue'
import { ElButton, ElCheckbox, provideGlobalConfig } from 'element-plus'
import AppDialog from '@/components/AppDialog/AppDialog.vue'
import { t, translateText, type TranslationKey } from '@/i18n/useLanguage'
import { elementLocale } from '@/i18n/elementLocale'

export interface ConfirmOptions {
  confirmButtonText?: TranslationKey
  cancelButtonText?: TranslationKey
  hideCancel?: boolean
  danger?: boolean
  closeOnClickModal?: boolean
  closeOnPressEscape?: boolean
  topmost?: boolean
  checkboxText?: TranslationKey
  checkboxDefaultChecked?: boolean
  returnChecked?: boolean
}

// A confirmation dialog of its own; resolves on confirm (with the checkbox state when asked),
// rejects with "cancel" on every other way of closing.
export function appConfirm(message: string, title?: TranslationKey, options: ConfirmOptions = {}): Promise<boolean | undefined> {
  const {
    confirmButtonText = '确定',
    cancelButtonText = '取消',
    hideCancel = false,
    danger = false,
    closeOnClickModal = true,
    closeOnPressEscape = true,
    topmost = false,
    checkboxText,
    checkboxDefaultChecked = false,
    returnChecked = false,
  } = options

  return new Promise((resolve, reject) => {
    const container = document.createElement('div')
    document.body.appendChild(container)
    const open = ref(true)
    const checked = ref(checkboxDefaultChecked)
    let outcome: 'confirm' | undefined

    const finish = (confirmed: boolean) => {
      if (confirmed) outcome = 'confirm'
      open.value = false
    }
    const onClosed = () => {
      if (outcome === 'confirm') resolve(returnChecked ? checked.value : undefined)
      else reject('cancel')
      setTimeout(() => {
        app.unmount()
        container.remove()
      }, 200)
    }

    const app = createApp({
      render: () =>
        h(
          AppDialog,
          {
            modelValue: open.value,
            'onUpdate:modelValue': (value: boolean) => (open.value = value),
            title,
            width: '420px',
            closeOnClickModal,
            closeOnPressEscape,
            topmost,
            onClosed,
          },
          {
            default: () => [
              h('div', { class: 'app-confirm__message' }, translateText(message)),
              checkboxText
                ? h(
                    ElCheckbox,
                    {
                      modelValue: checked.value,
                      'onUpdate:modelValue': (value: unknown) => (checked.value = value === true),
                      class: ['app-confirm__checkbox', { 'is-danger': danger, 'is-checked-danger': danger && checked.value }],
                    },
                    () => t(checkboxText),
                  )
                : null,
            ],
            footer: () =>
              h('div', { class: 'app-dialog-actions' }, [
                hideCancel ? null : h(ElButton, { onClick: () => finish(false) }, () => t(cancelButtonText)),
                h(ElButton, { type: danger ? 'danger' : 'primary', onClick: () => finish(true) }, () => t(confirmButtonText)),
              ]),
          },
        ),
    })
    provideGlobalConfig({ locale: elementLocale() }, app, true)
    app.mount(container)
  })
}

// Asks before unbinding the device named `name`; true when its chats, transfers and files are to
// be cleared as well. Rejects, as appConfirm does, when the user cancels.
export async function confirmUnbind(name: string): Promise<boolean> {
  const clearData = await appConfirm(t('确定要解除绑定设备 "{name}" 吗？', { name }), '确认解绑', {
    confirmButtonText: '解绑',
    danger: true,
    closeOnClickModal: false,
    checkboxText: '同时清空与该设备的聊天记录、传输记录和对应文件',
    checkboxDefaultChecked: true,
    returnChecked: true,
  })
  return clearData === true
}
