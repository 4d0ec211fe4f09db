/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// Fixed when the pages are built (vite.config.ts).
declare const __MAKER_WEBSITE__: string
