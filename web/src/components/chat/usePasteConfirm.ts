// The paste confirmation's state: show() answers true once the user confirms, false otherwise.
import { ref } from 'vue'

export interface PasteData {
  type: 'image' | 'files' | 'text'
  filePaths: string[]
  imagePreview?: string
  text?: string
}

export function usePasteConfirm() {
  const visible = ref(false)
  const data = ref<PasteData | null>(null)
  let answer: ((confirmed: boolean) => void) | undefined

  const settle = (confirmed: boolean) => {
    const pending = answer
    answer = undefined
    pending?.(confirmed)
  }
  const show = (next: PasteData) => {
    settle(false)
    data.value = next
    visible.value = true
    return new Promise<boolean>((resolve) => (answer = resolve))
  }
  const onOk = () => {
    visible.value = false
    settle(true)
  }
  const onClose = () => {
    visible.value = false
    settle(false)
  }
  return { visible, data, show, onOk, onClose }
}
