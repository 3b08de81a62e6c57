// ---------------------------------------------------------------------------
// The back end's commands as the page calls them, each with its arguments
// ---------------------------------------------------------------------------

// Every call the page makes goes through here; each answers the command's value or rejects
// with its error text, as `invoke` does.
const commands = {
  // Version, profile and updates.
  getAppVersion: () => invoke('get_app_version'),
  getUserProfile: () => invoke('get_user_profile'),
  checkForUpdates: () => invoke('check_for_updates'),
  downloadAndInstallUpdate: (url, version) => invoke('download_and_install_update', { url, version }),

  // Servers and models.
  scanServices: () => invoke('scan_services'),
  scanNetwork: () => invoke('scan_network'),
  setBackendConfig: (config) => invoke('set_backend_config', { config }),
  connectToServer: (url) => invoke('connect_to_server', { url }),
  listModels: () => invoke('list_models'),

  // The chat and the agent. `request`: { model, messages, typedLength (when told) }.
  chat: (request) => invoke('chat', request),
  cancelChat: () => invoke('cancel_chat'),
  getToolsDescription: () => invoke('get_tools_description'),
  parseToolCalls: (response) => invoke('parse_tool_calls', { response }),
  checkToolDangerous: (toolName) => invoke('check_tool_dangerous', { toolName }),
  fileWriteTarget: (path) => invoke('file_write_target', { path }),
  executeTool: (toolCall) => invoke('execute_tool', { toolCall }),
  setAllowDangerous: (allow) => invoke('set_allow_dangerous', { allow }),

  // Attachments.
  readFile: (path) => invoke('read_file', { path }),

  // The data folder's stores.
  getDataDirectory: () => invoke('get_data_directory'),
  // With `onListing`, where the bridge can, the history's listing is asked just before and
  // handed to it as it comes.
  loadMemory: (onListing) => (onListing
    ? invoke('load_memory', undefined, { ahead: ['list_conversations_in_memory', onListing] })
    : invoke('load_memory')),
  getConversationFromMemory: (id) => invoke('get_conversation_from_memory', { id }),
  updateConversationInMemory: (id, messages) => invoke('update_conversation_in_memory', { id, messages }),
  addConversationToMemory: (title, messages, model) =>
    invoke('add_conversation_to_memory', { title, messages, model }),
  deleteConversationFromMemory: (id) => invoke('delete_conversation_from_memory', { id }),
  clearAllConversations: () => invoke('clear_all_conversations'),
  loadCustomSystemPrompt: () => invoke('load_custom_system_prompt'),
  saveCustomSystemPrompt: (prompt) => invoke('save_custom_system_prompt', { prompt }),
  addCalendarEvent: (event) => invoke('add_calendar_event', { event }),
  loadCalendarEvents: () => invoke('load_calendar_events'),
  deleteCalendarEvent: (id) => invoke('delete_calendar_event', { id }),
  clearCalendarEvents: () => invoke('clear_calendar_events'),
  exportCalendarToIcs: () => invoke('export_calendar_to_ics'),

  // SQL Server. `connection`: { server, database, authMethod, username, password,
  // trustServerCertificate }.
  sqlConnect: (connection) => invoke('sql_connect', connection),
};
