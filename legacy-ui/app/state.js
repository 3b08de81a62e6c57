'use strict';

// ---------------------------------------------------------------------------
// Bridge: the shell injects it before this script runs.
// ---------------------------------------------------------------------------

const corvaneBridge = (typeof window !== 'undefined' && window.__CORVANE__) || null;
const invoke = corvaneBridge && corvaneBridge.core && typeof corvaneBridge.core.invoke === 'function'
  ? corvaneBridge.core.invoke
  : () => Promise.reject('Bridge non disponibile');
const openerApi = (typeof window !== 'undefined' && window.__CORVANE_OPENER__) || (corvaneBridge && corvaneBridge.opener) || null;
const openExternalUrl = openerApi && typeof openerApi.openUrl === 'function'
  ? openerApi.openUrl
  : () => Promise.reject('Opener non disponibile');
const appWindowApi = (corvaneBridge && corvaneBridge.window) || null;
const dialogApi = (corvaneBridge && corvaneBridge.dialog) || null;

// ---------------------------------------------------------------------------
// State and element cache
// ---------------------------------------------------------------------------

const state = {
  selectedModel: null,
  models: [],
  conversation: [],
  messageHistory: [],
  messageHistoryIndex: -1,
  attachedFiles: [],
  agentMode: true,
  currentIteration: 0,
  maxIterations: 5,
  systemPromptAdded: false,
  pendingToolCalls: [],
  isProcessing: false,
  greetingMessage: null,
  greetingShown: false,
  backendKind: 'ollama_local',
  nodaraFound: false,
  nodaraServices: [],
  customSystemPrompt: { enabled: false, content: '' },
  currentConversationId: null,
  memoryConversations: [],
  memoryContext: '',
  memoryContextInjected: false,
  calendarEvents: [],
  calendarStatusTimeout: null,
};

const ELEMENT_IDS = [
  // Screens
  'setup-screen', 'loading-screen', 'chat-screen',
  // Setup screen
  'scanning-indicator', 'server-list', 'servers', 'server-url', 'connect-btn', 'rescan-btn', 'setup-error',
  'loading-text', 'greeting-banner', 'nodara-status',
  // Chat screen
  'model-selector', 'agent-mode-toggle', 'iteration-counter', 'sql-config-btn', 'new-chat-btn', 'disconnect-btn',
  'messages', 'error-banner', 'error-text', 'close-error', 'attached-files', 'message-input', 'attach-btn',
  'send-btn', 'backend-indicator', 'calendar-list', 'calendar-status', 'export-calendar-btn', 'clear-calendar-btn',
  // SQL dialog
  'sql-modal', 'close-sql-modal', 'close-sql-btn', 'sql-server', 'sql-database', 'sql-credentials', 'sql-username',
  'sql-password', 'sql-trust-cert', 'sql-status', 'test-sql-btn',
  // Confirmation dialog, version badge
  'confirm-modal', 'confirm-details', 'confirm-allow', 'confirm-cancel', 'version-indicator',
  // Settings dialog
  'settings-btn', 'settings-modal', 'close-settings-modal', 'close-settings-btn', 'custom-prompt-enabled',
  'custom-prompt-content', 'settings-status', 'save-settings-btn', 'data-dir-info', 'data-dir-path',
  // History sidebar
  'history-list', 'clear-history-btn',
];

function elementKey(id) {
  if (id === 'attached-files') return 'attachedFilesContainer';
  return id.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
}

const elements = {};
for (const id of ELEMENT_IDS) {
  elements[elementKey(id)] = document.getElementById(id);
}

