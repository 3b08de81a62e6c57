// ---------------------------------------------------------------------------
// Attachments and input history
// ---------------------------------------------------------------------------

async function attachFile() {
  let selection;
  try {
    selection = await dialogApi.open({
      multiple: true,
      filters: [{ name: 'Documenti supportati', extensions: ['pdf', 'xlsx', 'xls', 'ods', 'txt', 'md', 'csv'] }],
    });
  } catch (error) {
    showError('Errore selezione file: ' + errorText(error));
    return;
  }
  if (selection === null || selection === undefined) return;
  const paths = Array.isArray(selection) ? selection : [selection];
  let added = false;
  for (const path of paths) {
    if (await addAttachmentFromPath(path)) added = true;
  }
  if (added) {
    updateAttachedFiles();
    updateSendButton();
  }
}

async function addAttachmentFromPath(path) {
  if (state.attachedFiles.some((f) => f.path === path)) return false;
  try {
    const [name, content] = await commands.readFile(path);
    state.attachedFiles.push({ name, content, path });
    return true;
  } catch (error) {
    showError('Errore lettura file: ' + errorText(error));
    return false;
  }
}

function updateAttachedFiles() {
  const row = elements.attachedFilesContainer;
  if (!row) return;
  if (state.attachedFiles.length === 0) {
    row.classList.add('hidden');
    row.innerHTML = '';
    return;
  }
  row.classList.remove('hidden');
  row.innerHTML = state.attachedFiles.map((file) =>
    '<div class="file-chip">📎 ' + escapeHtml(file.name) + '<button class="remove-btn">✕</button></div>').join('');
  row.querySelectorAll('.remove-btn').forEach((button, index) => {
    button.addEventListener('click', () => {
      state.attachedFiles.splice(index, 1);
      updateAttachedFiles();
      updateSendButton();
    });
  });
}

// `send` sends the message (Ctrl+Enter).
function handleMessageKeydown(event, send) {
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    send();
    return;
  }
  if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') &&
      !event.shiftKey && !event.altKey && !event.metaKey && !event.ctrlKey) {
    const field = elements.messageInput;
    const value = field.value;
    const start = typeof field.selectionStart === 'number' ? field.selectionStart : value.length;
    const end = typeof field.selectionEnd === 'number' ? field.selectionEnd : value.length;
    if (start !== end) return;
    const singleLine = !value.includes('\n');
    const up = event.key === 'ArrowUp';
    const useHistory = up ? (singleLine || (start === 0 && end === 0))
      : (singleLine || (start === value.length && end === value.length));
    if (useHistory && navigateMessageHistory(up ? 'prev' : 'next')) event.preventDefault();
  }
}

function navigateMessageHistory(direction) {
  const history = state.messageHistory;
  if (history.length === 0) return false;
  if (direction === 'prev') {
    if (state.messageHistoryIndex === -1) state.messageHistoryIndex = history.length - 1;
    else state.messageHistoryIndex = Math.max(0, state.messageHistoryIndex - 1);
  } else if (direction === 'next') {
    if (state.messageHistoryIndex === -1) return false;
    if (state.messageHistoryIndex < history.length - 1) {
      state.messageHistoryIndex += 1;
    } else {
      state.messageHistoryIndex = -1;
      applyHistoryValue('');
      return true;
    }
  } else {
    return false;
  }
  applyHistoryValue(history[state.messageHistoryIndex]);
  return true;
}

function applyHistoryValue(text) {
  const field = elements.messageInput;
  field.value = text;
  try {
    if (typeof field.setSelectionRange === 'function') field.setSelectionRange(text.length, text.length);
  } catch (_) { /* not supported */ }
  updateSendButton();
}

