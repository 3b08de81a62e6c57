"""The memory store the window benchmarks load and save: Italian sentences of varying
length, written in the store's own form (two spaces, ": ", raw non-ASCII)."""
import json
import os

WORDS = ["perché", "domani", "riunione", "caffè", "progetto", "città", "verifica", "analisi", "più", "risposta",
         "modello", "grazie", "però", "già"]


def sentence(i, j, words=20, spread=60, quoted=True):
    s = " ".join(WORDS[(i + j + k * 3) % 14] for k in range(words + (i * 7 + j * 13) % spread))
    return s + ("\n\t\"citazione\" fine." if quoted and j % 5 == 0 else "")


def conversation_id(i):
    return f"{i:08x}-0000-4000-8000-{i:012x}"


def messages(i, count, **words):
    return [{"role": "assistant" if j % 2 else "user", "content": sentence(i, j, **words), "hidden": j < 2,
             "timestamp": None} for j in range(count)]


def write_memory_store(path, conversations=1000, count=50, **words):
    """As bench-storage_memory writes its store; `words` shapes the sentences."""
    memory = {"version": 1, "conversations": [
        {"id": conversation_id(i), "title": sentence(i, 0, **words)[:50] + "...",
         "messages": messages(i, count, **words),
         "created_at": "2026-02-25T06:13:20.123456789Z", "updated_at": "2026-02-26T09:59:59.500Z",
         "model": "llama3.1:8b" if i % 3 else None} for i in range(conversations)]}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(memory, f, indent=2, ensure_ascii=False)
    return os.path.getsize(path)
