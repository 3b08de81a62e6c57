/*
 * Fetches the model list from the server at server_url and turns each usable entry into a name,
 * size, GiB size and size class. list_models holds the URL lock for the whole request, bounds the
 * answer by the stall and answer limits, maps each kind of failure to an Italian message, and then
 * parses the body. models_from_reply keeps the entries that to_model_info accepts and silently
 * drops the rest.
 */
#include "chat/models.hpp"

#include "model_api/server_client.hpp"
#include "model_servers/model_server.hpp"
#include "support/durations.hpp"
#include "support/http_client.hpp"

namespace corvane::chat {

json::Json to_json(const ModelInfoResponse& m) {
  json::Json j = json::Json::object();
  j["name"] = m.name;
  j["size"] = m.size;
  j["size_gb"] = m.size_gb;
  j["category"] = m.category;
  return j;
}

// Each bound belongs to the class above it, so exactly 4.0 gives "medium" and exactly 8.0 gives
// "heavy".
std::string size_category(double size_gb) {
  if (size_gb < 4.0) return "light";
  if (size_gb < 8.0) return "medium";
  return "heavy";
}

std::optional<ModelInfoResponse> to_model_info(const json::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto name = entry.find("name");
  // An entry without a string name is dropped, but one without a usable size is kept with size 0.
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  ModelInfoResponse m;
  m.name = name->get<std::string>();
  // Only a plain non-negative integer counts; fractions, exponents, negatives and text give 0.
  if (auto size = entry.find("size"); size != entry.end() && size->is_number_unsigned()) {
    m.size = size->get<std::uint64_t>();
  }
  // 0x1p-30 is 2^-30, so the byte count is converted to GiB: 5368709120 bytes gives 5.0, which is
  // "medium".
  m.size_gb = static_cast<double>(m.size) * 0x1p-30;
  m.category = size_category(m.size_gb);
  return m;
}

std::vector<ModelInfoResponse> models_from_reply(const json::Json& reply) {
  std::vector<ModelInfoResponse> out;
  if (!reply.is_object()) return out;
  auto models = reply.find("models");
  if (models == reply.end() || !models->is_array()) return out;
  for (const auto& e : *models) {
    if (auto m = to_model_info(e)) out.push_back(std::move(*m));
  }
  return out;
}

Result<std::vector<ModelInfoResponse>> list_models(FifoLocked<std::string>& server_url, http::Client& client,
                                                  const Endpoints& limits) {
  auto url = server_url.lock();
  // The lock is held throughout, so the answer has time limits: a server that answers
  // slowly or not at all must not keep every chat and every change of server waiting.
  auto resp = model_servers::ModelServer(client, *url).get_tags(limits.stall_limit, limits.answer_limit);
  // Stall and timeout are checked before the stage, so either one wins over a body error.
  if (!resp) {
    const auto& f = resp.error();
    if (f.stalled) return fail("Errore connessione: " + silence_limit_text("dal server", limits.stall_limit));
    if (f.timed_out) return fail("Errore connessione: " + answer_limit_text(limits.answer_limit));
    if (f.stage == http::Stage::Body) {
      // A non-2xx status is reported as that status even when its body broke off.
      if (f.status < 200 || f.status > 299) return fail("Errore risposta: " + http::status_line(f.status));
      if (f.too_large) return fail(model_api::answer_too_large(model_api::kMaxListBytes));
      return fail("Errore parsing JSON: " + f.description);
    }
    return fail("Errore connessione: " + f.description);
  }
  if (resp->status < 200 || resp->status > 299) return fail("Errore risposta: " + http::status_line(resp->status));
  // A parse failure always gets the same fixed text; the parser's own cause is not shown.
  auto doc = json::parse(resp->body);
  if (!doc) return fail(std::string("Errore parsing JSON: error decoding response body"));
  // A reply that is valid JSON but has no "models" array gives an empty list, not an error.
  return models_from_reply(doc->root);
}

}  // namespace corvane::chat
